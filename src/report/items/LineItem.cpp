/*
 * Implements the line item. produce() emits one Line object over the item's geometry with the
 * item's pen width, colour and style, and evaluates nothing. A new line has height 0, so it starts
 * out horizontal.
 */
#include "report/items/LineItem.h"

#include "report/prepared/PreparedReport.h"

using namespace Qt::StringLiterals;

namespace Report
{

LineItem::LineItem(QObject* parent)
    : Item(parent)
{
    // A zero height makes the default line horizontal.
    setHeight(0);
}

QString LineItem::kind() const
{
    return u"Line"_s;
}

double LineItem::lineWidth() const
{
    return m_lineWidth;
}

void LineItem::setLineWidth(double mm)
{
    // The width is kept within 0..20.
    m_lineWidth = std::clamp(mm, 0.0, 20.0);
}

QColor LineItem::color() const
{
    return m_color;
}

void LineItem::setColor(const QColor& color)
{
    m_color = color;
}

Qt::PenStyle LineItem::lineStyle() const
{
    return m_lineStyle;
}

void LineItem::setLineStyle(Qt::PenStyle style)
{
    m_lineStyle = style;
}

double LineItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    Q_UNUSED(context);
    PreparedObject object;
    object.kind = PreparedObject::Line;
    object.name = name();
    object.rect = geometry();
    object.penWidth = m_lineWidth;
    object.penColor = m_color;
    object.penStyle = m_lineStyle;
    out.append(object);
    // The line never grows, so its designed height is returned.
    return height();
}

} // namespace Report
