#pragma once

#include "report/model/Item.h"

#include <QColor>
#include <memory>

namespace Report
{

class TextTemplate;

/// A bar code of the common symbologies, encoded by zint. The value is text with expressions like a memo's
/// ("[DataSet1."Code"]" or a fixed "6901234567892"); the human-readable text can be printed below.
/// A value the symbology cannot encode prints a framed message instead of bars.
class BarcodeItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(Symbology symbology READ symbology WRITE setSymbology)
    Q_PROPERTY(bool showText READ showText WRITE setShowText)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    enum Symbology {
        Code128,
        EAN13,
        EAN8,
        UPCA,
        Code39,
        Code93,
        Codabar,
        ITF14,
        QRCode,
        DataMatrix,
        PDF417,
    };
    Q_ENUM(Symbology)

    explicit BarcodeItem(QObject* parent = nullptr);
    ~BarcodeItem() override;

    QString kind() const override;

    QString text() const;
    void setText(const QString& text);
    Symbology symbology() const;
    void setSymbology(Symbology symbology);
    bool showText() const;
    void setShowText(bool on);
    double fontSize() const;
    void setFontSize(double points);
    QColor color() const;
    void setColor(const QColor& color);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    QString m_text;
    Symbology m_symbology = Code128;
    bool m_showText = true;
    double m_fontSize = 8;
    QColor m_color = Qt::black;
    std::shared_ptr<const TextTemplate> m_compiled;
};

} // namespace Report
