/*
 * Draws one of nine geometric figures as a recorded drawing. outline is static and depends only on
 * its arguments; it builds the QPainterPath for a type inside a box. produce insets the item's box
 * by half the pen, fills closed shapes, strokes the path and returns the designed height.
 */
#include "report/items/ShapeItem.h"

#include "report/items/ItemDrawing.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace Report
{

ShapeItem::ShapeItem(QObject* parent)
    : Item(parent)
{
    setWidth(30);
    setHeight(20);
}

QString ShapeItem::kind() const
{
    return u"Shape"_s;
}

ShapeItem::ShapeType ShapeItem::shapeType() const
{
    return m_shapeType;
}

void ShapeItem::setShapeType(ShapeType type)
{
    m_shapeType = type;
}

double ShapeItem::lineWidth() const
{
    return m_lineWidth;
}

void ShapeItem::setLineWidth(double mm)
{
    m_lineWidth = std::clamp(mm, 0.0, 20.0);
}

QColor ShapeItem::color() const
{
    return m_color;
}

void ShapeItem::setColor(const QColor& color)
{
    m_color = color;
}

QColor ShapeItem::fillColor() const
{
    return m_fillColor;
}

void ShapeItem::setFillColor(const QColor& color)
{
    m_fillColor = color;
}

double ShapeItem::cornerRadius() const
{
    return m_cornerRadius;
}

void ShapeItem::setCornerRadius(double mm)
{
    // Radii are pinned to 0 to 500 mm.
    m_cornerRadius = std::clamp(mm, 0.0, 500.0);
}

QPainterPath ShapeItem::outline(ShapeType type, const QRectF& box, double cornerRadius)
{
    QPainterPath path;
    switch (type) {
    case Rectangle:
        path.addRect(box);
        break;
    case RoundRectangle: {
        // The radius is capped at half the shorter side: 3 mm in a 30 × 4 mm box becomes 2.
        const double r = std::min({cornerRadius, box.width() / 2, box.height() / 2});
        path.addRoundedRect(box, r, r);
        break;
    }
    case Ellipse:
        path.addEllipse(box);
        break;
    case Triangle:
        // The apex is at the top centre, and the base runs along the bottom edge.
        path.moveTo(box.center().x(), box.top());
        path.lineTo(box.bottomRight());
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
        break;
    case Diamond:
        path.moveTo(box.center().x(), box.top());
        path.lineTo(box.right(), box.center().y());
        path.lineTo(box.center().x(), box.bottom());
        path.lineTo(box.left(), box.center().y());
        path.closeSubpath();
        break;
    // This and the line types below are left open, so filling does not apply to them.
    case HorizontalLine:
        path.moveTo(box.left(), box.center().y());
        path.lineTo(box.right(), box.center().y());
        break;
    case VerticalLine:
        path.moveTo(box.center().x(), box.top());
        path.lineTo(box.center().x(), box.bottom());
        break;
    case DiagonalDown:
        path.moveTo(box.topLeft());
        path.lineTo(box.bottomRight());
        break;
    case DiagonalUp:
        path.moveTo(box.bottomLeft());
        path.lineTo(box.topRight());
        break;
    }
    return path;
}

double ShapeItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    Q_UNUSED(context);
    // Inset by half the pen so that thick outlines stay inside the box.
    const double inset = m_lineWidth / 2;
    // For example, 30 × 20 mm with a 0.3 mm pen gives a box from (0.15, 0.15) to (29.85, 19.85).
    const QRectF box = QRectF(QPointF(0, 0), geometry().size()).adjusted(inset, inset, -inset, -inset);
    const QPainterPath path = outline(m_shapeType, box, m_cornerRadius);
    // Relies on the enum order: Rectangle through Diamond are the closed shapes, and every later
    // value is a line that is never filled. A new closed type must therefore be declared before
    // the lines.
    const bool closed = m_shapeType <= Diamond;
    out.append(ItemDrawing::record(*this, QString(), [&](QPainter& painter) {
        // A fully transparent fill is skipped.
        if (closed && m_fillColor.alpha() > 0) {
            painter.fillPath(path, m_fillColor);
        }
        // A width of 0 draws no outline, so a line type with width 0 draws nothing at all.
        if (m_lineWidth > 0) {
            painter.strokePath(path, QPen(m_color, m_lineWidth));
        }
    }));
    return height();
}

} // namespace Report
