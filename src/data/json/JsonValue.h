#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUtf8StringView>
#include <functional>
#include <span>

/// A parsed JSON value that keeps what the service needs and Qt's JSON classes lose: object keys in their
/// written order (duplicates included) and numbers as their written text. A number is never converted
/// while reading, so any valid number (1e400, thousands of digits) reads like any other.
///
/// Lookups by key ignore letter case and take the first matching key. Reading follows the service's
/// lenient rules: a string reads as its characters, any other value as its JSON text, a missing key as
/// empty text.
///
/// A value returned by read() or parse() owns the parsed document; items(), keys() and member() point into
/// it and stay valid as long as that value (or a copy of it) lives. Strings without escapes and numbers are
/// not copied: they refer to the parsed text, so a text given as QStringView must outlive the value (a
/// QString argument is kept alive by the value itself). Copying a value taken from inside a document makes
/// an independent deep copy. One value may be read from several threads at once.
///
/// A document read from UTF-8 bytes (readUtf8) refers to those bytes instead of a UTF-16 copy: its strings
/// and numbers are UTF-8 (isUtf8(); read them through text() and the helpers below, view() is empty), and
/// arrays below the root may be kept unparsed until first asked for (their items() are then parsed once;
/// forEachItem() walks them element by element without keeping more than one element's nodes).
///
/// Both entries stay, over one parser: text that arrives decoded (a binary message that is not UTF-8 or
/// starts with a byte order mark, up to the service's message limit) is read where it lies, without a second
/// copy as UTF-8, and view() gives its strings without a copy.
class JsonValue
{
public:
    enum class Type : quint8 {
        Null,
        False,
        True,
        Number,
        String,
        Array,
        Object,
    };

    enum class Status {
        Ok,
        Invalid, ///< a syntax error
        TooLarge, ///< valid JSON with more values than the limit or nested deeper than maxDepth(): the text would
                  ///< need more than a request may take
    };

    JsonValue() = default;
    JsonValue(const JsonValue& other);
    JsonValue& operator=(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept
        : m_data(other.m_data)
        , m_size(other.m_size)
        , m_type(other.m_type)
        , m_owning(other.m_owning)
        , m_utf8(other.m_utf8)
        , m_deferred(other.m_deferred)
    {
        other.m_data = nullptr;
        other.m_owning = false;
        other.m_type = Type::Null;
    }
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue()
    {
        if (m_owning) {
            release();
        }
    }

    /// Parses one JSON text (RFC 8259). Every scalar, array and object counts as one value; each takes
    /// 16 bytes besides the characters of strings with escapes. A lone surrogate escape reads as U+FFFD.
    /// @param text the JSON text; nothing but blanks may follow the value. It must outlive this value.
    /// @param error set to a short English description of the first fault, when not null
    /// @param maxValues the most values the text may hold
    /// @return Ok when @p text is one JSON value; on failure the value is left Null
    Status read(QStringView text, QString* error = nullptr, qint64 maxValues = defaultMaxValues());
    /// As above; the value keeps @p text alive.
    Status read(const QString& text, QString* error = nullptr, qint64 maxValues = defaultMaxValues());
    /// Reads UTF-8 JSON (well-formed UTF-8 expected); the value keeps @p utf8 alive and refers to it. Arrays
    /// below the root are checked but parsed only when asked for. Otherwise as read().
    Status readUtf8(QByteArray utf8, QString* error = nullptr, qint64 maxValues = defaultMaxValues());
    /// @return read(text, error) == Status::Ok
    bool parse(QStringView text, QString* error = nullptr);
    bool parse(const QString& text, QString* error = nullptr);
    static constexpr int maxDepth()
    {
        return 512;
    }
    static constexpr qint64 defaultMaxValues()
    {
        return 16000000;
    }

    Type type() const
    {
        return node().m_type;
    }
    bool isObject() const
    {
        return type() == Type::Object;
    }
    bool isArray() const
    {
        return type() == Type::Array;
    }
    bool isString() const
    {
        return type() == Type::String;
    }

    /// @return a string's characters or a number's written text, without a copy; empty for other types and
    ///         for UTF-8 text (isUtf8()).
    QStringView view() const
    {
        const JsonValue& n = node();
        if ((n.m_type != Type::String && n.m_type != Type::Number) || n.m_utf8) {
            return QStringView();
        }
        return QStringView(static_cast<const char16_t*>(n.m_data), qsizetype(n.m_size));
    }
    /// @return true when a string's or number's text is held as UTF-8 (see utf8View()).
    bool isUtf8() const
    {
        return node().m_utf8;
    }
    /// @return the UTF-8 text of a string or number read by readUtf8; empty otherwise.
    QUtf8StringView utf8View() const
    {
        const JsonValue& n = node();
        if (!n.m_utf8) {
            return QUtf8StringView();
        }
        return QUtf8StringView(static_cast<const char*>(n.m_data), qsizetype(n.m_size));
    }
    /// @return the length in UTF-16 units of a string's or number's text; 0 for other types.
    qsizetype textLength() const;
    /// @return a string's or number's text as UTF-16: view() itself, or @p scratch holding it decoded.
    QStringView textView(QString& scratch) const;
    /// @return true when the text of a string or number equals @p other (exactly).
    bool textEquals(QStringView other) const;
    /// Calls @p visit for each element of an array (an object's values for an object), in order. An array
    /// kept unparsed is parsed one element at a time for this, without keeping the elements.
    void forEachItem(const std::function<void(const JsonValue&)>& visit) const;
    /// @return a string's characters, a number's written text, or the JSON text of anything else.
    QString text() const;
    /// @return the value written as compact JSON (keys in their order, numbers as written).
    QString toJson() const;
    void appendJson(QString& out) const;

    /// @return the number of items() without making them (an unparsed array stays unparsed).
    qsizetype itemCount() const
    {
        const JsonValue& n = node();
        return n.m_type == Type::Array || n.m_type == Type::Object ? qsizetype(n.m_size) : 0;
    }
    /// Array elements, or an object's values in key order.
    std::span<const JsonValue> items() const;
    /// An object's keys (strings), parallel to items(); empty for other types.
    std::span<const JsonValue> keys() const;

    /// @return the first member whose key equals @p key ignoring case, or nullptr (also for non-objects).
    const JsonValue* member(QStringView key) const;
    /// @return the member read as text; empty when it is missing.
    QString memberText(QStringView key) const;
    /// @return the member as a 32-bit integer: a number or a text holding a decimal integer; otherwise
    ///         @p fallback.
    int memberInt(QStringView key, int fallback) const;
    /// @return true or false for a boolean or the texts "true"/"false" in any case; otherwise false.
    bool memberBool(QStringView key) const;

private:
    template <typename Char> friend class JsonParser;
    struct Document;
    struct Deferred;
    struct DocumentHead;

    /// The node this value stands for: itself, or the root of the document it owns.
    const JsonValue& node() const;
    void release();
    /// Parses @p text into @p doc (taken over, freed on failure) and makes this value own it.
    Status readInto(Document* doc, QStringView text, QString* error, qint64 maxValues);
    /// Makes this value own @p doc when @p status is Ok; frees it otherwise. @return @p status
    Status adopt(Document* doc, Status status);
    /// The children of a container; an unparsed array is parsed on first use.
    const JsonValue* children() const;

    // A node: String/Number: m_data points at m_size characters; Array/Object: at m_size children, an
    // object's values followed by its keys. An owning value (m_owning) points at its document's head instead,
    // whose root is the node it stands for. An unparsed array (m_deferred) points at its Deferred record;
    // m_size is still its element count. 16 bytes, so that a large document costs little beside its text.
    const void* m_data = nullptr;
    quint32 m_size = 0;
    Type m_type = Type::Null;
    bool m_owning = false;
    bool m_utf8 = false; ///< String/Number: m_data is UTF-8
    bool m_deferred = false;
};

/// The start of a parsed document, where an owning JsonValue finds the node it stands for.
struct JsonValue::DocumentHead {
    JsonValue root;
};

inline const JsonValue& JsonValue::node() const
{
    return m_owning ? static_cast<const DocumentHead*>(m_data)->root : *this;
}
