/*
 * Makes a QLabel look and act like a link. Hover events switch its colour and underline through
 * one helper. The press is accepted so that the release comes back to this label.
 */
#include "service/ui/TLinkLabel.h"

#include <QMouseEvent>

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setHighlighted(false);
}

void TLinkLabel::setHighlighted(bool on)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, on ? QColor(0, 0, 255) : QColor(128, 128, 128));
    setPalette(pal);
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void TLinkLabel::enterEvent(QEnterEvent* event)
{
    setHighlighted(true);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event)
{
    setHighlighted(false);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The position is in label coordinates, so a release after dragging off the label emits
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    event->accept();
}
