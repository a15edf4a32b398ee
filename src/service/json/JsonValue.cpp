#include "service/json/JsonValue.h"

#include "service/json/JsonWriter.h"

#include <QHash>
#include <cmath>
#include <limits>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace
{

using Utf16 = rapidjson::UTF16<char16_t>;

// RapidJSON input stream over UTF-16 text with a length, so embedded NULs do not end the text early.
class Utf16Stream
{
public:
    using Ch = char16_t;

    explicit Utf16Stream(QStringView text)
        : m_begin(text.utf16())
        , m_cur(m_begin)
        , m_end(m_begin + text.size())
    {
    }
    Ch Peek() const
    {
        return m_cur < m_end ? *m_cur : Ch(0);
    }
    Ch Take()
    {
        return m_cur < m_end ? *m_cur++ : Ch(0);
    }
    size_t Tell() const
    {
        return static_cast<size_t>(m_cur - m_begin);
    }
    // Write side: unused by a non-in-situ parse.
    Ch* PutBegin()
    {
        return nullptr;
    }
    void Put(Ch)
    {
    }
    void Flush()
    {
    }
    size_t PutEnd(Ch*)
    {
        return 0;
    }

private:
    const Ch* m_begin;
    const Ch* m_cur;
    const Ch* m_end;
};

QString toQString(const char16_t* text, rapidjson::SizeType length)
{
    return QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(length));
}

bool equalsIgnoringCase(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// SAX handler that builds the tree. Pointers on the stack stay valid: a parent's vector only grows after
// the child that was pushed last has been closed.
class JsonTreeBuilder
{
public:
    using Ch = char16_t;

    JsonTreeBuilder(JsonValue& root, QStringView text, const Utf16Stream& stream, qint64 maxValues)
        : m_root(root)
        , m_text(text)
        , m_stream(stream)
        , m_valuesLeft(maxValues)
    {
    }

    bool Null()
    {
        return leaf(JsonValue::Type::Null);
    }
    bool Bool(bool b)
    {
        return leaf(b ? JsonValue::Type::True : JsonValue::Type::False);
    }
    // Numbers keep their written text: the stream stands right after the number, which is a run of
    // characters from "0123456789+-.eE" that no other token ends with.
    bool Int(int)
    {
        return number();
    }
    bool Uint(unsigned)
    {
        return number();
    }
    bool Int64(int64_t)
    {
        return number();
    }
    bool Uint64(uint64_t)
    {
        return number();
    }
    bool Double(double)
    {
        return number();
    }
    bool RawNumber(const Ch*, rapidjson::SizeType, bool)
    {
        return false;
    }
    bool String(const Ch* str, rapidjson::SizeType length, bool)
    {
        JsonValue* v = add(JsonValue::Type::String);
        if (!v) {
            return false;
        }
        v->m_text = toQString(str, length);
        return true;
    }
    bool Key(const Ch* str, rapidjson::SizeType length, bool)
    {
        JsonValue* object = m_stack.back();
        const size_t index = object->m_keys.size();
        // Records repeat the keys of the record before them: share those strings instead of copying.
        if (m_stack.size() >= 2) {
            const auto& siblings = m_stack[m_stack.size() - 2]->m_items;
            if (siblings.size() >= 2) {
                const JsonValue& previous = siblings[siblings.size() - 2];
                if (index < previous.m_keys.size()
                    && QStringView(previous.m_keys[index]) == QStringView(str, static_cast<qsizetype>(length))) {
                    object->m_keys.push_back(previous.m_keys[index]);
                    return true;
                }
            }
        }
        object->m_keys.push_back(toQString(str, length));
        return true;
    }
    bool StartObject()
    {
        return open(JsonValue::Type::Object);
    }
    bool EndObject(rapidjson::SizeType)
    {
        m_stack.pop_back();
        return true;
    }
    bool StartArray()
    {
        return open(JsonValue::Type::Array);
    }
    bool EndArray(rapidjson::SizeType)
    {
        m_stack.pop_back();
        return true;
    }

    bool depthExceeded() const
    {
        return m_depthExceeded;
    }
    bool tooLarge() const
    {
        return m_valuesLeft < 0;
    }

private:
    bool number()
    {
        const qsizetype end = static_cast<qsizetype>(m_stream.Tell());
        qsizetype begin = end;
        while (begin > 0 && isNumberChar(m_text[begin - 1])) {
            --begin;
        }
        JsonValue* v = add(JsonValue::Type::Number);
        if (!v) {
            return false;
        }
        v->m_text = m_text.mid(begin, end - begin).toString();
        return true;
    }
    static bool isNumberChar(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.' || u == u'e' || u == u'E';
    }

    // nullptr once the text holds more values than allowed.
    JsonValue* add(JsonValue::Type type)
    {
        if (--m_valuesLeft < 0) {
            return nullptr;
        }
        if (m_stack.empty()) {
            m_root.m_type = type;
            return &m_root;
        }
        JsonValue* parent = m_stack.back();
        parent->m_items.emplace_back();
        JsonValue* v = &parent->m_items.back();
        v->m_type = type;
        return v;
    }
    bool leaf(JsonValue::Type type)
    {
        return add(type) != nullptr;
    }
    bool open(JsonValue::Type type)
    {
        if (static_cast<int>(m_stack.size()) >= JsonValue::maxDepth()) {
            m_depthExceeded = true;
            return false;
        }
        JsonValue* value = add(type);
        if (!value) {
            return false;
        }
        // Rows of a data set look alike: size the new container like the sibling before it.
        if (m_stack.size() >= 1) {
            const auto& siblings = m_stack.back()->m_items;
            if (siblings.size() >= 2) {
                const JsonValue& previous = siblings[siblings.size() - 2];
                if (previous.m_type == type) {
                    value->m_items.reserve(previous.m_items.size());
                    value->m_keys.reserve(previous.m_keys.size());
                }
            }
        }
        m_stack.push_back(value);
        return true;
    }

    JsonValue& m_root;
    QStringView m_text;
    const Utf16Stream& m_stream;
    std::vector<JsonValue*> m_stack;
    bool m_depthExceeded = false;
    qint64 m_valuesLeft;
};

bool JsonValue::parse(QStringView text, QString* error)
{
    return read(text, error) == Status::Ok;
}

JsonValue::Status JsonValue::read(QStringView text, QString* error, qint64 maxValues)
{
    *this = JsonValue();
    Utf16Stream stream(text);
    JsonTreeBuilder builder(*this, text, stream, maxValues);
    rapidjson::GenericReader<Utf16, Utf16> reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
    if (result.IsError()) {
        if (error) {
            if (builder.tooLarge()) {
                *error = QStringLiteral("JSON holds more than %1 values").arg(maxValues);
            } else if (builder.depthExceeded()) {
                *error = QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth());
            } else {
                *error = QStringLiteral("%1 at offset %2")
                             .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                             .arg(result.Offset());
            }
        }
        const Status status = builder.tooLarge() ? Status::TooLarge : Status::Invalid;
        *this = JsonValue();
        return status;
    }
    return Status::Ok;
}

QString JsonValue::text() const
{
    if (m_type == Type::String || m_type == Type::Number) {
        return m_text;
    }
    return toJson();
}

QString JsonValue::toJson() const
{
    QString out;
    appendJson(out);
    return out;
}

void JsonValue::appendJson(QString& out) const
{
    switch (m_type) {
    case Type::Null:
        out.append(QLatin1String("null"));
        break;
    case Type::False:
        out.append(QLatin1String("false"));
        break;
    case Type::True:
        out.append(QLatin1String("true"));
        break;
    case Type::Number:
        out.append(m_text);
        break;
    case Type::String:
        JsonWriter::appendString(out, m_text);
        break;
    case Type::Array:
        out.append(QLatin1Char('['));
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i > 0) {
                out.append(QLatin1Char(','));
            }
            m_items[i].appendJson(out);
        }
        out.append(QLatin1Char(']'));
        break;
    case Type::Object:
        out.append(QLatin1Char('{'));
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i > 0) {
                out.append(QLatin1Char(','));
            }
            JsonWriter::appendString(out, m_keys[i]);
            out.append(QLatin1Char(':'));
            m_items[i].appendJson(out);
        }
        out.append(QLatin1Char('}'));
        break;
    }
}

const JsonValue* JsonValue::member(QStringView key) const
{
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (equalsIgnoringCase(m_keys[i], key)) {
            return &m_items[i];
        }
    }
    return nullptr;
}

QString JsonValue::memberText(QStringView key) const
{
    const JsonValue* v = member(key);
    return v ? v->text() : QString();
}

int JsonValue::memberInt(QStringView key, int fallback) const
{
    const JsonValue* v = member(key);
    if (!v || (v->m_type != Type::Number && v->m_type != Type::String)) {
        return fallback;
    }
    bool ok = false;
    const int i = v->m_text.toInt(&ok);
    if (ok) {
        return i;
    }
    if (v->m_type == Type::Number) {
        // 1e2 or 7.0: a number whose value is a whole 32-bit integer.
        const double d = v->m_text.toDouble(&ok);
        if (ok && std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min()
            && d <= std::numeric_limits<int>::max()) {
            return static_cast<int>(d);
        }
    }
    return fallback;
}

bool JsonValue::memberBool(QStringView key) const
{
    const JsonValue* v = member(key);
    if (!v) {
        return false;
    }
    if (v->m_type == Type::True) {
        return true;
    }
    return v->m_type == Type::String && v->m_text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
