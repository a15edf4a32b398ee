#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

/// Compact JSON writing with the service's escaping: only the quotation mark, the backslash and control
/// characters (below U+0020) are escaped; everything else, Chinese included, is written as it is.
namespace JsonWriter
{

/// Appends @p text as a quoted JSON string.
void appendString(QString& out, QStringView text);
/// Appends @p text as a quoted JSON string in UTF-8.
void appendString(QByteArray& out, QStringView text);
/// @return @p text as a quoted JSON string in UTF-8.
QByteArray quoted(QStringView text);

/// Builds one JSON object in UTF-8, keys in the order they are added, no blanks between tokens.
class ObjectWriter
{
public:
    ObjectWriter();
    ObjectWriter& add(const char* key, QStringView value);
    ObjectWriter& add(const char* key, int value);
    ObjectWriter& add(const char* key, bool value);
    /// Adds an already rendered JSON value (an object, an array or a number).
    ObjectWriter& addRaw(const char* key, const QByteArray& json);
    /// @return the closed object; the writer must not be used afterwards.
    QByteArray finish();

private:
    void addKey(const char* key);

    QByteArray m_out;
    bool m_first = true;
};

} // namespace JsonWriter
