/*
 * Turns UTF-16 text into quoted JSON strings, either as UTF-16 or as UTF-8 bytes, and builds a
 * JSON object one member at a time. Both appendString overloads share escapeFor and walk the text
 * once, copying each run of unescaped characters in a single append. ObjectWriter opens the brace
 * when constructed, puts a comma before every key but the first, and closes the brace in finish(),
 * which moves the buffer out.
 */
#include "data/json/JsonWriter.h"

namespace JsonWriter
{

namespace
{

// Returns the escape for @p c, or nullptr when it is written as it is.
const char* escapeFor(char16_t c, char (&buffer)[8])
{
    switch (c) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        break;
    }
    if (c < 0x20) {
        static const char hex[] = "0123456789abcdef";
        buffer[0] = '\\';
        buffer[1] = 'u';
        buffer[2] = '0';
        buffer[3] = '0';
        buffer[4] = hex[(c >> 4) & 0xf];
        buffer[5] = hex[c & 0xf];
        buffer[6] = '\0';
        return buffer;
    }
    return nullptr;
}

} // namespace

void appendString(QString& out, QStringView text)
{
    // Reserves only for the no-escape case; escapes grow the string further.
    out.reserve(out.size() + text.size() + 2);
    out.append(QLatin1Char('"'));
    qsizetype runStart = 0;
    char buffer[8];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char* escape = escapeFor(text[i].unicode(), buffer);
        if (escape) {
            out.append(text.mid(runStart, i - runStart));
            out.append(QLatin1String(escape));
            runStart = i + 1;
        }
    }
    out.append(text.mid(runStart));
    out.append(QLatin1Char('"'));
}

void appendString(QByteArray& out, QStringView text)
{
    out.append('"');
    qsizetype runStart = 0;
    char buffer[8];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char* escape = escapeFor(text[i].unicode(), buffer);
        if (escape) {
            // Surrogates are never escaped, so a run never splits a surrogate pair before its
            // UTF-8 conversion.
            out.append(text.mid(runStart, i - runStart).toUtf8());
            out.append(escape);
            runStart = i + 1;
        }
    }
    out.append(text.mid(runStart).toUtf8());
    out.append('"');
}

QByteArray quoted(QStringView text)
{
    QByteArray out;
    appendString(out, text);
    return out;
}

ObjectWriter::ObjectWriter()
{
    m_out.reserve(128);
    m_out.append('{');
}

void ObjectWriter::addKey(const char* key)
{
    if (!m_first) {
        m_out.append(',');
    }
    m_first = false;
    // The key is written as given, not escaped, so it must hold no quotation mark, backslash or
    // control character.
    m_out.append('"').append(key).append("\":");
}

ObjectWriter& ObjectWriter::add(const char* key, QStringView value)
{
    addKey(key);
    appendString(m_out, value);
    return *this;
}

ObjectWriter& ObjectWriter::add(const char* key, int value)
{
    addKey(key);
    m_out.append(QByteArray::number(value));
    return *this;
}

ObjectWriter& ObjectWriter::add(const char* key, bool value)
{
    addKey(key);
    m_out.append(value ? "true" : "false");
    return *this;
}

ObjectWriter& ObjectWriter::addRaw(const char* key, const QByteArray& json)
{
    addKey(key);
    m_out.append(json);
    return *this;
}

QByteArray ObjectWriter::finish()
{
    m_out.append('}');
    // Moving out empties m_out, which is why the writer must not be used after this call.
    return std::move(m_out);
}

} // namespace JsonWriter
