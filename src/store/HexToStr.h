#pragma once

#include <QByteArray>
#include <QString>

/// Decodes a text of hexadecimal digit pairs into the bytes they stand for.
///
/// Every occurrence of a non-empty @p separator is removed first (case-sensitive, left to right, not
/// overlapping). Each pair of the rest (0-9, A-F, a-f, high digit first) gives one byte; a last digit
/// without partner is ignored. @p result is replaced, never appended to.
///
/// @throws EConvertError at the first pair that is not two hexadecimal digits, with the message
///         "'$xy' is not a valid integer value" (xy the two characters); @p result must not be used then.
void HexToStr(const QString& text, const QString& separator, QByteArray& result);
