#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

/// Text helpers shared by both programs: the GBK code page, the class library's delimited text and trim
/// rules, and the time stamp patterns.
namespace Text
{

// --- GBK ---------------------------------------------------------------------------------------
/// @return the number of bytes @p text takes in GBK (GB18030); characters outside GBK count as GB18030 does.
int gbkLength(QStringView text);
/// @return @p text cut to at most @p maxBytes GBK bytes, never splitting a character (or a surrogate pair).
/// A negative @p maxBytes gives an empty text.
QString cutGbk(const QString& text, int maxBytes);
/// @return @p text encoded in GBK (GB18030 for characters GBK lacks).
QByteArray toGbk(const QString& text);
/// @return @p bytes decoded from GBK; invalid sequences become U+FFFD.
QString fromGbk(const QByteArray& bytes);
/// @return true when @p bytes is well-formed UTF-8 (an empty array is).
bool isUtf8(const QByteArray& bytes);
/// Decodes file or socket bytes: a UTF-8 byte order mark is dropped; well-formed UTF-8 is read as UTF-8,
/// anything else as GBK.
QString decode(const QByteArray& bytes);
/// Reads a whole text file through decode().
/// @param text receives the content; left untouched on failure
/// @param error receives the reason when the file cannot be read
/// @return false when the file is missing or unreadable
bool readTextFile(const QString& path, QString* text, QString* error = nullptr);

/// Compares two texts in the order of their GBK encodings (Chinese characters then follow their pinyin
/// order, as the system's code page sorts them). With Qt::CaseInsensitive letters compare as upper case.
/// @return a negative number, 0 or a positive number as @p a sorts before, with or after @p b
int compareGbk(QStringView a, QStringView b, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// --- trim --------------------------------------------------------------------------------------
/// Removes characters up to and including the blank (code <= 32) at both ends.
QString trim(const QString& text);
QString trimLeft(const QString& text);
QString trimRight(const QString& text);

// --- delimited text ----------------------------------------------------------------------------
/// Splits @p text by the class library's delimited-text rule: blanks and control characters before an
/// item are skipped; an item that begins with @p quote runs to the closing quote (two quotes stand for
/// one); any other item runs up to the next delimiter, blank or control character; after an item blanks
/// are skipped and one delimiter is passed over; a delimiter at the very end gives a last, empty item.
/// An empty or all-blank text gives an empty list.
QStringList splitDelimited(const QString& text, QChar delimiter = u',', QChar quote = u'"');
/// Joins @p items by the same rule: an item holding a blank, a control character, the quote or the
/// delimiter is quoted with its quotes doubled; a list of one empty item gives two quotes.
QString joinDelimited(const QStringList& items, QChar delimiter = u',', QChar quote = u'"');

// --- escapes -----------------------------------------------------------------------------------
/// What backslashEscaped() escapes beyond backslash, line feed, carriage return and tab.
enum class EscapeMore {
    Nothing, ///< the string escapes of a desktop entry value
    QuotesAndControls, ///< also the double quote and, as \xNN, the other control characters (a quoted line)
};
/// @return @p text with backslash, line feed, carriage return and tab written as \\, \n, \r and \t, so that it
///         stays on one line; @p more says what else is escaped.
QString backslashEscaped(QStringView text, EscapeMore more = EscapeMore::Nothing);

// --- numbers ---------------------------------------------------------------------------------
/// Reads an integer as the class library's StrToInt does: leading blanks, an optional sign, then decimal
/// digits or hexadecimal digits after "$" or "0x"; nothing may follow (a trailing blank fails).
/// @return false, leaving @p value untouched, when the text is no integer or does not fit 64 bits
bool parseInteger(QStringView text, qint64* value);

// --- time stamps -------------------------------------------------------------------------------
/// @return @p dateTime as "yyyy-mm-dd hh:nn:ss" (e.g. "2024-01-31 08:05:09").
QString formatStamp(const QDateTime& dateTime);
/// @return @p dateTime as "yymmddhhnnsszzz" (e.g. "240131080509007"), the pattern of data file names.
QString formatFileStamp(const QDateTime& dateTime);

} // namespace Text
