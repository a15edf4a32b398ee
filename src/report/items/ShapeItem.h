#pragma once

#include "report/model/Item.h"

#include <QColor>

class QPainterPath;

namespace Report
{

/// A filled outline: rectangle, rounded rectangle, ellipse, triangle, diamond, or a line across the box.
class ShapeItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(ShapeType shapeType READ shapeType WRITE setShapeType)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
public:
    enum ShapeType {
        Rectangle,
        RoundRectangle,
        Ellipse,
        Triangle,
        Diamond,
        HorizontalLine,
        VerticalLine,
        DiagonalDown, ///< top-left to bottom-right
        DiagonalUp, ///< bottom-left to top-right
    };
    Q_ENUM(ShapeType)

    explicit ShapeItem(QObject* parent = nullptr);

    QString kind() const override;

    ShapeType shapeType() const;
    void setShapeType(ShapeType type);
    double lineWidth() const;
    void setLineWidth(double mm);
    QColor color() const;
    void setColor(const QColor& color);
    QColor fillColor() const;
    void setFillColor(const QColor& color);
    /// Corner radius of the rounded rectangle, mm.
    double cornerRadius() const;
    void setCornerRadius(double mm);

    /// The outline of @p type in @p box (mm); lines are open paths.
    static QPainterPath outline(ShapeType type, const QRectF& box, double cornerRadius);

    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    ShapeType m_shapeType = Rectangle;
    double m_lineWidth = 0.3;
    QColor m_color = Qt::black;
    QColor m_fillColor = Qt::transparent;
    double m_cornerRadius = 3;
};

} // namespace Report
