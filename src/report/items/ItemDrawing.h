#pragma once

#include "report/prepared/PreparedReport.h"

#include <functional>
#include <memory>

class QPainter;

namespace Report
{

class CompileContext;
class EvalContext;
class Item;
class TextTemplate;

/// Helpers for kinds that draw themselves into a prepared Drawing object.
namespace ItemDrawing
{

/// Records @p draw (millimetres, origin at the item's top-left corner) as a Drawing object at the item's place.
/// @p text becomes the object's lines, so that find and the text exports see it.
PreparedObject record(const Item& item, const QString& text, const std::function<void(QPainter&)>& draw);

/// Draws @p text into @p rect (mm) with a font sized in points, as the page painter draws memos.
void drawText(
    QPainter& painter, const QRectF& rect, const QFont& pointFont, const QColor& color, int flags, const QString& text);

/// A font of @p family (empty: the default) at @p points.
QFont pointFont(const QString& family, double points, bool bold = false, bool italic = false);

/// Compiles @p text (literal text with [expression] parts) of @p item.
/// @return nullptr with "<item name>：<reason>" in @p error when a part does not compile.
std::shared_ptr<const TextTemplate> compileText(
    const Item& item, const QString& text, CompileContext& context, QString* error);
/// The value of @p compiled, or @p raw when the item was not compiled (outside a prepare, e.g. in the designer).
QString evaluateText(
    const std::shared_ptr<const TextTemplate>& compiled, const EvalContext& context, const QString& raw);

/// Colours for chart series and slices.
QColor paletteColor(int index);

} // namespace ItemDrawing
} // namespace Report
