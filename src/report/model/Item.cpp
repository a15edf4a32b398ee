/*
 * Base of design objects, holding position and size in millimetres. Width and height are clamped
 * to 0..5000, while left and top are taken as given. By default compile succeeds without doing
 * anything, and the item does not stretch.
 */
#include "report/model/Item.h"

namespace Report
{

Item::Item(QObject* parent)
    : QObject(parent)
{
}

Item::~Item() = default;

QString Item::name() const
{
    return objectName();
}

void Item::setName(const QString& name)
{
    setObjectName(name);
}

double Item::left() const
{
    return m_left;
}

void Item::setLeft(double mm)
{
    m_left = mm;
}

double Item::top() const
{
    return m_top;
}

void Item::setTop(double mm)
{
    m_top = mm;
}

double Item::width() const
{
    return m_width;
}

void Item::setWidth(double mm)
{
    m_width = std::clamp(mm, 0.0, 5000.0);
}

double Item::height() const
{
    return m_height;
}

void Item::setHeight(double mm)
{
    m_height = std::clamp(mm, 0.0, 5000.0);
}

QRectF Item::geometry() const
{
    return QRectF(m_left, m_top, m_width, m_height);
}

void Item::setGeometry(const QRectF& mm)
{
    // Goes through the setters so the size clamps apply: a rect of width -2 yields width 0.
    setLeft(mm.left());
    setTop(mm.top());
    setWidth(mm.width());
    setHeight(mm.height());
}

bool Item::compile(CompileContext& context, QString* error)
{
    Q_UNUSED(context);
    Q_UNUSED(error);
    // Kinds with no names or expressions to check need no override.
    return true;
}

bool Item::stretches() const
{
    // A non-stretching item reports its own height from produce.
    return false;
}

} // namespace Report
