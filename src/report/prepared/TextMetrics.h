#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace Report
{

struct PreparedObject;

/// Text is measured and drawn in hundredths of a millimetre with a pixel-sized, unhinted font, so that line
/// breaks do not depend on the device (screen, printer, PDF) the page is drawn on.
namespace TextMetrics
{

constexpr double UnitsPerMm = 100.0;
/// Space between a memo's frame and its text, in millimetres (left and right, top and bottom).
constexpr double PaddingX = 0.5;
constexpr double PaddingY = 0.3;

/// @return @p pointFont (its size in points) as a font sized in hundredths of a millimetre.
QFont unitFont(const QFont& pointFont);
/// @return the line height of @p pointFont in millimetres.
double lineHeight(const QFont& pointFont);
/// Breaks @p text into lines no wider than @p widthMm (at word boundaries, or anywhere for long words and
/// Chinese text); line feeds always break. Without @p wordWrap only line feeds break. A number (digits with
/// their separators, sign, currency and percent, or a code of letters and digits) is never broken: one too
/// wide for a line of its own gets a line of its own, wider than @p widthMm.
QStringList wrap(const QString& text, const QFont& pointFont, double widthMm, bool wordWrap);

/// True when @p text holds a digit: such a line is drawn whole or made smaller, never cut.
bool holdsNumber(const QString& text);

/// How the lines of a text object @p heightMm high stand in it.
struct LinePlacement {
    qsizetype drawn = 0; ///< lines drawn: those that fit whole, at least the first (cut when the memo is lower)
    double top = 0; ///< mm from the object's top to the top of the first drawn line
};
/// Places @p lineCount lines of @p lineHeight mm in a text object @p heightMm high, aligned by @p vAlign
/// (0 top, 1 middle, 2 bottom; the lines are centred or put at the bottom only when all of them fit).
LinePlacement placeLines(double heightMm, qsizetype lineCount, double lineHeight, int vAlign);

/// The text of a memo as it is drawn: its lines and the font they are drawn in.
struct FittedText {
    QFont font; ///< point size set; smaller than asked when numbers would not fit at that size
    QStringList lines;
};
/**
 * Wraps @p text (see wrap()) for a memo of @p memoSize mm whose text is drawn in @p pointFont.
 *
 * A number is never cut: when a line holding one would be wider than the memo or fall below it (or, in a memo
 * lower than one line, its glyphs would cross the memo's edge), the whole text is made smaller, words and
 * all, to the largest size at which all of it fits the memo; when not even the smallest size holds all of it,
 * to the largest at which the lines with numbers do. Text without digits is wrapped as wrap() does.
 * @param grows the memo grows with its text: only its width counts
 * @param vAlign as for placeLines()
 */
FittedText fit(
    const QString& text, const QFont& pointFont, const QSizeF& memoSize, bool grows, int vAlign, bool wordWrap);

/// Sets the lines of the table cell @p object (its rect and font set, its text centred from top to bottom) to
/// @p text fitted as fit() does, with the font and line height they are drawn in.
void fitCell(PreparedObject& object, const QString& text, bool wordWrap);

} // namespace TextMetrics
} // namespace Report
