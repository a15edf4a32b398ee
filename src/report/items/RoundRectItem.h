#pragma once

#include "report/items/MemoItem.h"

namespace Report
{

/// A memo in a rectangle with rounded corners and an optional shadow. The outline takes the memo's frame width
/// and colour and is always drawn; the memo's fill fills the rounded shape.
class RoundRectItem : public MemoItem
{
    Q_OBJECT
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(double shadowWidth READ shadowWidth WRITE setShadowWidth)
public:
    explicit RoundRectItem(QObject* parent = nullptr);

    QString kind() const override;

    double cornerRadius() const;
    void setCornerRadius(double mm);
    /// Offset of the grey shadow to the lower right, mm; 0 for none.
    double shadowWidth() const;
    void setShadowWidth(double mm);

    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    double m_cornerRadius = 3;
    double m_shadowWidth = 0;
};

} // namespace Report
