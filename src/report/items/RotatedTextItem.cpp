/*
 * Draws one line of text, turned about the item's centre, as a recorded drawing. compile builds a
 * template from the text, and produce evaluates it for the current context. produce then builds
 * the font, centres a box as long as the item's diagonal on the item's centre, rotates the painter
 * and draws the line in that box.
 */
#include "report/items/RotatedTextItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"
#include "report/prepared/TextMetrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report
{

RotatedTextItem::RotatedTextItem(QObject* parent)
    : Item(parent)
{
    setWidth(10);
    setHeight(40);
}

RotatedTextItem::~RotatedTextItem() = default;

QString RotatedTextItem::kind() const
{
    return u"RotatedText"_s;
}

QString RotatedTextItem::text() const
{
    return m_text;
}

void RotatedTextItem::setText(const QString& text)
{
    m_text = text;
}

double RotatedTextItem::angle() const
{
    return m_angle;
}

void RotatedTextItem::setAngle(double degrees)
{
    // A non-finite angle becomes 0. fmod keeps the sign, so 450 gives 90 and -450 gives -90.
    m_angle = std::isfinite(degrees) ? std::fmod(degrees, 360.0) : 0;
}

QString RotatedTextItem::fontName() const
{
    return m_fontName;
}

void RotatedTextItem::setFontName(const QString& name)
{
    m_fontName = name;
}

double RotatedTextItem::fontSize() const
{
    return m_fontSize;
}

void RotatedTextItem::setFontSize(double points)
{
    // Sizes are pinned to 1 to 200 points, so 0 becomes 1.
    m_fontSize = std::clamp(points, 1.0, 200.0);
}

bool RotatedTextItem::fontBold() const
{
    return m_fontBold;
}

void RotatedTextItem::setFontBold(bool on)
{
    m_fontBold = on;
}

QColor RotatedTextItem::textColor() const
{
    return m_textColor;
}

void RotatedTextItem::setTextColor(const QColor& color)
{
    m_textColor = color;
}

bool RotatedTextItem::compile(CompileContext& context, QString* error)
{
    m_compiled = ItemDrawing::compileText(*this, m_text, context, error);
    // Success means exactly that a compiled template exists.
    return m_compiled != nullptr;
}

double RotatedTextItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    const QString value = ItemDrawing::evaluateText(m_compiled, context, m_text);
    const QFont font = ItemDrawing::pointFont(m_fontName, m_fontSize, m_fontBold);
    const QSizeF size = geometry().size();
    // The text is laid out along its own baseline, long enough for the item's diagonal, then turned.
    const double length = std::hypot(size.width(), size.height());
    const double lineHeight = TextMetrics::lineHeight(font);
    out.append(ItemDrawing::record(*this, value, [&](QPainter& painter) {
        painter.translate(size.width() / 2, size.height() / 2);
        // Negated because Qt's positive rotation turns clockwise with y pointing down, while this
        // angle counts counter-clockwise.
        painter.rotate(-m_angle);
        // TextDontClip lets a line longer than the box still be drawn in full, and TextSingleLine
        // keeps line breaks in the value from starting new lines.
        ItemDrawing::drawText(painter,
            QRectF(-length / 2, -lineHeight / 2, length, lineHeight),
            font,
            m_textColor,
            Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
            value);
    }));
    return height();
}

} // namespace Report
