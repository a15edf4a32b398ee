/*
 * Helpers shared by item kinds that paint themselves. record() builds a Drawing object at the
 * item's place and records the caller's painting into it with fixed starting pen and brush.
 * drawText() paints text by scaling the painter down by TextMetrics::UnitsPerMm and the rectangle
 * up by the same factor. The remaining helpers build point-sized fonts, compile and evaluate an
 * item's text template, and pick palette colours.
 */
#include "report/items/ItemDrawing.h"

#include "report/expr/Expression.h"
#include "report/model/Item.h"
#include "report/prepared/TextMetrics.h"

#include <QPainter>

namespace Report::ItemDrawing
{

PreparedObject record(const Item& item, const QString& text, const std::function<void(QPainter&)>& draw)
{
    PreparedObject object;
    object.kind = PreparedObject::Drawing;
    object.name = item.name();
    object.rect = item.geometry();
    if (!text.isEmpty()) {
        // Empty text leaves lines empty rather than holding one empty line.
        object.lines = text.split(u'\n');
    }
    QPainter painter(&object.drawing);
    // A picture records only state that changes; pen and brush equal to a fresh painter's would not be recorded
    // and the replay would then use whatever the page painter drew with last. Changing them twice records them.
    painter.setPen(Qt::NoPen);
    painter.setPen(QPen(Qt::black));
    painter.setBrush(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // Antialiasing is switched on before the callback, which may still change it.
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    // The recording is finished before the object is returned.
    painter.end();
    return object;
}

void drawText(
    QPainter& painter, const QRectF& rect, const QFont& pointFont, const QColor& color, int flags, const QString& text)
{
    const double unit = TextMetrics::UnitsPerMm;
    // The scale, font and pen are set between save() and restore(), so none of them leaks into the
    // caller's painter.
    painter.save();
    painter.scale(1 / unit, 1 / unit);
    painter.setFont(TextMetrics::unitFont(pointFont));
    painter.setPen(color);
    painter.drawText(
        QRectF(rect.left() * unit, rect.top() * unit, rect.width() * unit, rect.height() * unit), flags, text);
    painter.restore();
}

QFont pointFont(const QString& family, double points, bool bold, bool italic)
{
    QFont font;
    if (!family.isEmpty()) {
        font.setFamily(family);
    }
    // A size of zero or below falls back to 10 points.
    font.setPointSizeF(points > 0 ? points : 10);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

std::shared_ptr<const TextTemplate> compileText(
    const Item& item, const QString& text, CompileContext& context, QString* error)
{
    QString why;
    auto compiled = TextTemplate::compile(text, context, &why);
    // On failure the error is written only when the caller passed a place for it, and nullptr is
    // returned either way.
    if (!compiled && error) {
        *error = item.name() + QStringLiteral("：") + why;
    }
    return compiled;
}

QString evaluateText(
    const std::shared_ptr<const TextTemplate>& compiled, const EvalContext& context, const QString& raw)
{
    // Evaluated with an empty format, so no display format is applied.
    return compiled ? compiled->evaluate(context, QString()) : raw;
}

QColor paletteColor(int index)
{
    static const QColor colors[] = {QColor(0x41, 0x6f, 0xb8),
        QColor(0xe0, 0x7b, 0x39),
        QColor(0x5a, 0xa4, 0x5a),
        QColor(0xc8, 0x45, 0x45),
        QColor(0x8c, 0x6b, 0xb1),
        QColor(0x3f, 0xa7, 0xb5),
        QColor(0xd1, 0xa3, 0x2a),
        QColor(0x7f, 0x7f, 0x7f)};
    // The index wraps over the eight colours, so 9 gives colors[1] and -3 gives colors[3].
    return colors[std::abs(index) % std::size(colors)];
}

} // namespace Report::ItemDrawing
