/*
 * Implements the memo item, a text object whose text may hold expressions. compile() turns the
 * text into a template, and setText() discards that template, so produce() shows raw text until
 * compile() runs again. produce() evaluates the text with the display format and keeps a typed
 * value when the template yields one. It then fits the text into the item's size, which may change
 * the font and the lines, and with stretch on it grows the height to hold every line.
 */
#include "report/items/MemoItem.h"

#include "report/expr/Expression.h"
#include "report/model/Band.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

/// "1,234.50", "-12.5%", "¥1,234": digits with grouping, a decimal point and a sign or unit at the ends.
bool looksLikeNumber(const QString& text)
{
    // An optional sign, an optional currency sign and an optional space, then a digit, further
    // digits or commas, an optional fraction and an optional percent. The length test counts the
    // untrimmed text, so any text of 64 characters or more is never a number.
    static const QRegularExpression number(u"^[-+]?[¥$€£]?\\s?\\d[\\d,]*(\\.\\d+)?%?$"_s);
    return text.size() < 64 && number.match(text.trimmed()).hasMatch();
}

} // namespace

MemoItem::MemoItem(QObject* parent)
    : Item(parent)
{
}

MemoItem::~MemoItem() = default;

QString MemoItem::kind() const
{
    return u"Memo"_s;
}

QString MemoItem::text() const
{
    return m_text;
}

void MemoItem::setText(const QString& text)
{
    m_text = text;
    // Dropping the template keeps produce() from showing the old text.
    m_compiled.reset();
}

QString MemoItem::fontName() const
{
    return m_fontName;
}

void MemoItem::setFontName(const QString& name)
{
    m_fontName = name;
}

double MemoItem::fontSize() const
{
    return m_fontSize;
}

void MemoItem::setFontSize(double points)
{
    // The point size is clamped to 1..500.
    m_fontSize = std::clamp(points, 1.0, 500.0);
}

bool MemoItem::fontBold() const
{
    return m_fontBold;
}

void MemoItem::setFontBold(bool on)
{
    m_fontBold = on;
}

bool MemoItem::fontItalic() const
{
    return m_fontItalic;
}

void MemoItem::setFontItalic(bool on)
{
    m_fontItalic = on;
}

bool MemoItem::fontUnderline() const
{
    return m_fontUnderline;
}

void MemoItem::setFontUnderline(bool on)
{
    m_fontUnderline = on;
}

QColor MemoItem::textColor() const
{
    return m_textColor;
}

void MemoItem::setTextColor(const QColor& color)
{
    m_textColor = color;
}

QColor MemoItem::fillColor() const
{
    return m_fillColor;
}

void MemoItem::setFillColor(const QColor& color)
{
    m_fillColor = color;
}

MemoItem::HAlign MemoItem::hAlign() const
{
    return m_hAlign;
}

void MemoItem::setHAlign(HAlign align)
{
    m_hAlign = align;
}

MemoItem::VAlign MemoItem::vAlign() const
{
    return m_vAlign;
}

void MemoItem::setVAlign(VAlign align)
{
    m_vAlign = align;
}

MemoItem::Frame MemoItem::frame() const
{
    return m_frame;
}

void MemoItem::setFrame(Frame frame)
{
    m_frame = frame;
}

double MemoItem::frameWidth() const
{
    return m_frameWidth;
}

void MemoItem::setFrameWidth(double mm)
{
    m_frameWidth = std::clamp(mm, 0.0, 10.0);
}

QColor MemoItem::frameColor() const
{
    return m_frameColor;
}

void MemoItem::setFrameColor(const QColor& color)
{
    m_frameColor = color;
}

bool MemoItem::wordWrap() const
{
    return m_wordWrap;
}

void MemoItem::setWordWrap(bool on)
{
    m_wordWrap = on;
}

bool MemoItem::stretch() const
{
    return m_stretch;
}

void MemoItem::setStretch(bool on)
{
    m_stretch = on;
}

QString MemoItem::displayFormat() const
{
    return m_displayFormat;
}

void MemoItem::setDisplayFormat(const QString& format)
{
    m_displayFormat = format;
}

QFont MemoItem::font() const
{
    // An empty font name falls back to a fixed default family.
    QFont font(m_fontName.isEmpty() ? u"宋体"_s : m_fontName);
    font.setPointSizeF(m_fontSize);
    font.setBold(m_fontBold);
    font.setItalic(m_fontItalic);
    font.setUnderline(m_fontUnderline);
    return font;
}

bool MemoItem::compile(CompileContext& context, QString* error)
{
    QString why;
    // On failure m_compiled is null, so produce() falls back to the raw text.
    m_compiled = TextTemplate::compile(m_text, context, &why);
    if (!m_compiled) {
        if (error) {
            *error = u"对象 %1：%2"_s.arg(name(), why);
        }
        return false;
    }
    return true;
}

double MemoItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    // Without a template the raw text is shown and the display format is not applied.
    const QString text = m_compiled ? m_compiled->evaluate(context, m_displayFormat) : m_text;
    PreparedObject object;
    object.kind = PreparedObject::Text;
    object.name = name();
    object.font = font();
    if (m_compiled) {
        // A value is kept only when typedValue() gives a valid one, and only then is the format
        // recorded with it.
        object.value = typedValue(m_compiled->singleValue(context), m_displayFormat);
        if (object.value.isValid()) {
            object.valueFormat = m_displayFormat;
        }
    }
    // A memo showing one number keeps it on one line; in any text a number is never cut: a memo too small for
    // one is drawn smaller, words and all.
    const bool number = object.value.typeId() == QMetaType::Double || looksLikeNumber(text);
    const auto* band = qobject_cast<const Band*>(parent());
    // A memo without a band parent may grow. Inside a band, it may grow only when the band
    // stretches.
    const bool grows = m_stretch && (!band || band->stretch()); // a band that does not stretch cuts its memos
    TextMetrics::FittedText fitted =
        TextMetrics::fit(text, object.font, geometry().size(), grows, m_vAlign, m_wordWrap && !number);
    object.font = fitted.font;
    object.lines = std::move(fitted.lines);
    // The full text is kept only when the fit broke it over several lines.
    if (object.lines.size() > 1) {
        object.fullText = text;
    }
    object.lineHeight = TextMetrics::lineHeight(object.font);
    object.textColor = m_textColor;
    object.fillColor = m_fillColor;
    object.hAlign = m_hAlign;
    object.vAlign = m_vAlign;
    object.frame = static_cast<int>(m_frame.toInt());
    object.penWidth = m_frameWidth;
    object.penColor = m_frameColor;
    double h = height();
    if (m_stretch) {
        // This uses m_stretch alone. For example, with a designed height of 10 and three lines of
        // 4.5, h becomes 13.5 plus twice PaddingY.
        h = std::max(h, object.lines.size() * object.lineHeight + 2 * TextMetrics::PaddingY);
    }
    object.rect = QRectF(left(), top(), width(), h);
    out.append(object);
    return h;
}

bool MemoItem::stretches() const
{
    // Reports the memo's own flag, whatever its band's setting.
    return m_stretch;
}

} // namespace Report
