#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace Report
{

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
/// Chinese text); line feeds always break. Without @p wordWrap only line feeds break.
QStringList wrap(const QString& text, const QFont& pointFont, double widthMm, bool wordWrap);

} // namespace TextMetrics
} // namespace Report
