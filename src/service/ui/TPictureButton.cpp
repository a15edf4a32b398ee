/*
 * Drives a frame widget whose child label shows one of three pictures. The frame's enter and leave
 * events choose hover or normal. An event filter on the label takes press and release, so the
 * label never handles them itself. show() keeps the picture and state() in step.
 */
#include "service/ui/TPictureButton.h"

#include <QLabel>
#include <QMouseEvent>

using ButtonPictures::State;

TPictureButton::TPictureButton(
    std::array<QPixmap, 3> pictures, const QRect& pictureGeometry, const QSize& releaseArea, QWidget* parent)
    : QWidget(parent)
    , m_pictures(std::move(pictures))
    , m_picture(new QLabel(this))
    , m_releaseArea(releaseArea)
{
    m_picture->setGeometry(pictureGeometry);
    m_picture->installEventFilter(this);
    show(State::Normal);
}

void TPictureButton::show(State state)
{
    m_state = state;
    // State's underlying value is the index into the three pictures.
    m_picture->setPixmap(m_pictures[static_cast<size_t>(state)]);
}

void TPictureButton::enterEvent(QEnterEvent* event)
{
    show(State::Hover);
    QWidget::enterEvent(event);
}

void TPictureButton::leaveEvent(QEvent* event)
{
    show(State::Normal);
    QWidget::leaveEvent(event);
}

bool TPictureButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_picture) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        show(State::Pressed);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        // Both edges count. With a 40x20 area, a release at (40, 20) still shows hover, but one at
        // (41, 0) keeps the pressed picture.
        if (at.x() >= 0 && at.y() >= 0 && at.x() <= m_releaseArea.width() && at.y() <= m_releaseArea.height()) {
            show(State::Hover);
        }
        if (mouse->button() == Qt::LeftButton && m_picture->rect().contains(at)) {
            emit clicked();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
