/*
 * Draws a memo inside a rounded rectangle with an optional grey shadow. produce first lets
 * MemoItem produce its text objects into a separate list and removes their square frame and fill.
 * It then records the shadow, fill and outline using the memo's frame width and colour. The shape
 * object is appended to the output before the text objects.
 */
#include "report/items/RoundRectItem.h"

#include "report/items/ItemDrawing.h"
#include "report/prepared/PreparedReport.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace Report
{

RoundRectItem::RoundRectItem(QObject* parent)
    : MemoItem(parent)
{
    setWidth(40);
    setHeight(15);
}

QString RoundRectItem::kind() const
{
    return u"RoundRect"_s;
}

double RoundRectItem::cornerRadius() const
{
    return m_cornerRadius;
}

void RoundRectItem::setCornerRadius(double mm)
{
    m_cornerRadius = std::clamp(mm, 0.0, 500.0);
}

double RoundRectItem::shadowWidth() const
{
    return m_shadowWidth;
}

void RoundRectItem::setShadowWidth(double mm)
{
    m_shadowWidth = std::clamp(mm, 0.0, 20.0);
}

double RoundRectItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    QList<PreparedObject> texts;
    // The shape is sized by the height the memo reports rather than by height(), so the outline
    // follows the memo if the two differ.
    const double height = MemoItem::produce(context, texts);
    for (PreparedObject& text : texts) {
        text.frame = 0; // the rounded outline replaces the square frame
        text.fillColor = Qt::transparent;
    }
    const QSizeF size(width(), height);
    const double pen = frameWidth();
    PreparedObject shape = ItemDrawing::record(*this, QString(), [&](QPainter& painter) {
        const QRectF box =
            QRectF(QPointF(0, 0), size).adjusted(pen / 2, pen / 2, -pen / 2 - m_shadowWidth, -pen / 2 - m_shadowWidth);
        // The radius is capped at half the shorter side so that the corners cannot overlap: radius
        // 10 in a 38.8 × 13.8 box becomes 6.9.
        const double r = std::min({m_cornerRadius, box.width() / 2, box.height() / 2});
        if (m_shadowWidth > 0) {
            QPainterPath shadow;
            shadow.addRoundedRect(box.translated(m_shadowWidth, m_shadowWidth), r, r);
            painter.fillPath(shadow, QColor(128, 128, 128));
        }
        QPainterPath path;
        path.addRoundedRect(box, r, r);
        // With no visible fill, a shadow forces a white face so the shadow does not show through
        // the shape; without a shadow, the shape stays transparent.
        painter.fillPath(path,
            fillColor().alpha() > 0 ? fillColor() : (m_shadowWidth > 0 ? QColor(Qt::white) : QColor(Qt::transparent)));
        if (pen > 0) {
            painter.strokePath(path, QPen(frameColor(), pen));
        }
    });
    // The recorded shape takes the memo's height rather than the designed one.
    shape.rect.setHeight(height);
    out.append(shape);
    out.append(texts);
    return height;
}

} // namespace Report
