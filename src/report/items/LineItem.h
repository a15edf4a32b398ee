#pragma once

#include "report/model/Item.h"

#include <QColor>

namespace Report
{

/// A straight line from the item's top-left to its bottom-right corner (a zero width or height draws a
/// vertical or horizontal line).
class LineItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(Qt::PenStyle lineStyle READ lineStyle WRITE setLineStyle)
public:
    explicit LineItem(QObject* parent = nullptr);

    QString kind() const override;

    double lineWidth() const;
    void setLineWidth(double mm);
    QColor color() const;
    void setColor(const QColor& color);
    Qt::PenStyle lineStyle() const;
    void setLineStyle(Qt::PenStyle style);

    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    double m_lineWidth = 0.2;
    QColor m_color = Qt::black;
    Qt::PenStyle m_lineStyle = Qt::SolidLine;
};

} // namespace Report
