/*
 * Declares a rectangle item whose outline width in mm, outline colour and fill colour are Qt
 * properties. It overrides only kind and produce, and its produce ignores the evaluation context.
 */
#pragma once

#include "report/model/Item.h"

#include <QColor>

namespace Report
{

/// A rectangle with an outline and an optional fill.
class RectItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
public:
    explicit RectItem(QObject* parent = nullptr);

    QString kind() const override;

    double lineWidth() const;
    void setLineWidth(double mm);
    QColor color() const;
    void setColor(const QColor& color);
    QColor fillColor() const;
    void setFillColor(const QColor& color);

    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    // By default the outline is 0.2 mm and black, and the fill is transparent, so a new rectangle
    // is an unfilled outline.
    double m_lineWidth = 0.2;
    QColor m_color = Qt::black;
    QColor m_fillColor = Qt::transparent;
};

} // namespace Report
