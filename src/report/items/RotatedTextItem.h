/*
 * Declares the rotated-text item. Its text, angle, font name, size, boldness and colour are Qt
 * properties, and the setters bound the angle and the size. m_compiled holds the template that
 * compile builds from m_text and that produce reads.
 */
#pragma once

#include "report/model/Item.h"

#include <QColor>
#include <memory>

namespace Report
{

// Used only through shared_ptr here, so a forward declaration is enough.
class TextTemplate;

/// One line of text (with expressions) turned by any angle, counter-clockwise, about the item's centre.
class RotatedTextItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(double angle READ angle WRITE setAngle)
    Q_PROPERTY(QString fontName READ fontName WRITE setFontName)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(bool fontBold READ fontBold WRITE setFontBold)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
public:
    explicit RotatedTextItem(QObject* parent = nullptr);
    ~RotatedTextItem() override;

    QString kind() const override;

    QString text() const;
    void setText(const QString& text);
    /// Degrees, counter-clockwise; any value (taken modulo 360).
    double angle() const;
    void setAngle(double degrees);
    QString fontName() const;
    void setFontName(const QString& name);
    double fontSize() const;
    void setFontSize(double points);
    bool fontBold() const;
    void setFontBold(bool on);
    QColor textColor() const;
    void setTextColor(const QColor& color);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    QString m_text;
    // At the default 90 degrees a new item reads from bottom to top, which suits its default tall
    // 10 × 40 mm box.
    double m_angle = 90;
    QString m_fontName;
    // Size in points, kept between 1 and 200 by setFontSize.
    double m_fontSize = 10;
    bool m_fontBold = false;
    QColor m_textColor = Qt::black;
    std::shared_ptr<const TextTemplate> m_compiled;
};

} // namespace Report
