/*
 * Keeps a rectangle's outline width, outline colour and fill colour. Each produce call copies
 * them, together with the item's name and geometry, into one prepared Rect object; nothing is
 * evaluated from data.
 */
#include "report/items/RectItem.h"

#include "report/prepared/PreparedReport.h"

using namespace Qt::StringLiterals;

namespace Report
{

RectItem::RectItem(QObject* parent)
    : Item(parent)
{
}

QString RectItem::kind() const
{
    return u"Rectangle"_s;
}

double RectItem::lineWidth() const
{
    return m_lineWidth;
}

void RectItem::setLineWidth(double mm)
{
    // Widths outside 0 to 20 mm are pinned to the nearest limit: 25 becomes 20 and -1 becomes 0.
    m_lineWidth = std::clamp(mm, 0.0, 20.0);
}

QColor RectItem::color() const
{
    return m_color;
}

void RectItem::setColor(const QColor& color)
{
    m_color = color;
}

QColor RectItem::fillColor() const
{
    return m_fillColor;
}

void RectItem::setFillColor(const QColor& color)
{
    m_fillColor = color;
}

double RectItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    Q_UNUSED(context);
    PreparedObject object;
    object.kind = PreparedObject::Rect;
    object.name = name();
    object.rect = geometry();
    object.penWidth = m_lineWidth;
    object.penColor = m_color;
    object.fillColor = m_fillColor;
    out.append(object);
    // The rectangle never changes size, so the designed height is returned.
    return height();
}

} // namespace Report
