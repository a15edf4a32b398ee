/*
 * Parses JSON text into a flat document of JsonValue nodes, then copies, serializes and queries
 * it. JsonParser reads the text once without recursion and stores each container's children as one
 * block in Document::nodes, values first and then an object's keys. Strings without escapes and
 * all numbers point into the source text, and decoded strings point into Document::chars. An
 * owning JsonValue holds the Document through its DocumentHead with a reference count, so copies
 * of an owning value share it while copies of an inner node get a new document of their own.
 * read() and readInto() create the document, run the parser and delete the document again on
 * failure.
 */
#include "service/json/JsonValue.h"

#include "service/json/JsonWriter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// Only views of equal length can match; member() uses this so that the key "ID" finds a member
// named "id".
bool equalsIgnoringCase(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Returns 0 to 15 for a hexadecimal digit in either case, so 'b' and 'B' both give 11, and -1 for
// any other character.
int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

} // namespace

/// The storage behind an owning JsonValue: the blocks of children, the characters of strings that needed
/// decoding (or of a deep copy), and the source text when the value keeps it alive.
struct JsonValue::Document : JsonValue::DocumentHead {
    // Starts at 1 for the JsonValue that adopts the document in readInto() or operator=; the last
    // release() deletes it.
    std::atomic<int> refs {1};
    // Holds a copy of the text for read(const QString&), so nodes can point into it; it stays
    // empty for read(QStringView).
    QString source;
    std::vector<JsonValue> nodes;
    std::vector<char16_t> chars;

    // Turns the head pointer that an owning JsonValue keeps in m_data back into its Document; the
    // casts must mirror those in head().
    static Document* of(const void* head)
    {
        return static_cast<Document*>(static_cast<DocumentHead*>(const_cast<void*>(head)));
    }
    const void* head() const
    {
        return static_cast<const DocumentHead*>(this);
    }
};

// Builds a document in one pass over UTF-16 text without recursion. While building, a string or number
// node holds the offset of its characters (odd: in the document's own characters) and a container the
// index of its block of children; fixUp() turns them into pointers once nothing grows any more.
class JsonParser
{
public:
    // For example, 1,600,000 characters reserve room for 100,000 nodes.
    JsonParser(JsonValue::Document& document, QStringView text, qint64 maxValues)
        : m_doc(document)
        , m_begin(text.utf16())
        , m_p(m_begin)
        , m_end(m_begin + text.size())
        , m_valuesLeft(maxValues)
    {
        // A guess that saves most of the copies while a large document grows; pages not used cost nothing.
        m_doc.nodes.reserve(size_t(text.size() / 16));
    }

    // fixUp() runs only on success, because before it the nodes hold offsets rather than pointers.
    // Valid JSON that is nested too deep gives TooLarge, while invalid text that also went too
    // deep gives Invalid with the parse message.
    JsonValue::Status run(QString* error)
    {
        const bool parsed = parse();
        if (parsed && !m_tooDeep) {
            fixUp();
            return JsonValue::Status::Ok;
        }
        // Valid JSON beyond the limits is a resource the request would take, not a fault of the text.
        const bool tooLarge = m_tooLarge || (parsed && m_tooDeep);
        if (error) {
            if (m_tooLarge) {
                *error = u"JSON holds more than %1 values"_s.arg(m_maxValuesText);
            } else if (tooLarge) {
                *error = u"JSON nested deeper than %1 levels"_s.arg(JsonValue::maxDepth());
            } else {
                *error = m_error;
            }
        }
        return tooLarge ? JsonValue::Status::TooLarge : JsonValue::Status::Invalid;
    }

    // m_valuesLeft counts down while parsing, so the limit for the message is kept apart from it.
    void setMaxValuesText(qint64 maxValues)
    {
        m_maxValuesText = maxValues;
    }

private:
    struct Frame {
        size_t start; ///< first entry of this container in m_pending
        bool object;
    };

    // The offset counts UTF-16 code units from the start of the text, for example "Invalid value
    // at offset 7".
    bool fail(const char* what)
    {
        m_error = u"%1 at offset %2"_s.arg(QLatin1StringView(what)).arg(m_p - m_begin);
        return false;
    }

    // Only the four blanks of the JSON grammar are skipped; other whitespace, such as a no-break
    // space, is read as a value and fails there.
    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == u' ' || *m_p == u'\n' || *m_p == u'\r' || *m_p == u'\t')) {
            ++m_p;
        }
    }

    // Counted once per value start, containers included but object keys not: with a limit of 3,
    // "[1,2]" passes and "[1,2,3]" stops at the fourth value.
    bool countValue()
    {
        if (--m_valuesLeft < 0) {
            m_tooLarge = true;
            return false;
        }
        return true;
    }

    // Nodes move between the vectors bit for bit: JsonValue's own copy would copy a subtree.
    static JsonValue bitCopy(const JsonValue& v)
    {
        JsonValue out;
        out.m_type = v.m_type;
        out.m_data = v.m_data;
        out.m_size = v.m_size;
        return out;
    }

    // Until fixUp(), data holds an offset or a block index dressed as a pointer, not an address.
    static JsonValue node(JsonValue::Type type, quintptr data = 0, quint32 size = 0)
    {
        JsonValue v;
        v.m_type = type;
        v.m_data = reinterpret_cast<const void*>(data);
        v.m_size = size;
        return v;
    }

    // The outer loop reads one value, and the inner loop then consumes commas and closing
    // brackets. A trailing comma such as "[1,]" fails with "Invalid value", because the ']'
    // reaches literal() as if it were a value.
    bool parse()
    {
        skipBlanks();
        for (;;) {
            // A value is expected here.
            if (m_p >= m_end) {
                return fail(m_frames.empty() && m_pending.empty() ? "The document is empty" : "Missing a value");
            }
            if (!countValue()) {
                return false;
            }
            const char16_t c = *m_p;
            if (c == u'{' || c == u'[') {
                // Deeper nesting is read on (the text may still be invalid), but not kept.
                m_tooDeep = m_tooDeep || m_frames.size() >= size_t(JsonValue::maxDepth());
                ++m_p;
                m_frames.push_back({m_pending.size(), c == u'{'});
                skipBlanks();
                // An empty container closes at once and then goes on like any finished value.
                if (m_p < m_end && *m_p == (c == u'{' ? u'}' : u']')) {
                    ++m_p;
                    close();
                } else if (c == u'{') {
                    // The first key of an object is read here, and the continue statements go on
                    // to read its value.
                    if (!memberKey()) {
                        return false;
                    }
                    continue;
                } else {
                    continue;
                }
            } else if (c == u'"') {
                if (!string()) {
                    return false;
                }
            } else if (c == u'-' || isDigit(c)) {
                if (!number()) {
                    return false;
                }
            } else if (!literal()) {
                return false;
            }
            // After a value: the next one in its container, the container's end, or the end of the text.
            for (;;) {
                skipBlanks();
                if (m_frames.empty()) {
                    // Once the root is complete, only the end of the text is accepted.
                    return m_p == m_end || fail("Text after the root value");
                }
                const bool object = m_frames.back().object;
                if (m_p >= m_end) {
                    return fail(object ? "Missing a comma or '}' after an object member"
                                       : "Missing a comma or ']' after an array element");
                }
                if (*m_p == u',') {
                    ++m_p;
                    skipBlanks();
                    // After a comma, an object needs a key before its value, while an array goes
                    // straight back to reading a value.
                    if (object && !memberKey()) {
                        return false;
                    }
                    break;
                }
                if (*m_p == (object ? u'}' : u']')) {
                    ++m_p;
                    close();
                    continue;
                }
                return fail(object ? "Missing a comma or '}' after an object member"
                                   : "Missing a comma or ']' after an array element");
            }
        }
    }

    // Reads "key" and the colon, leaving the position at the member's value.
    bool memberKey()
    {
        // string() pushes the key onto m_pending before its value does, so an object's entries
        // alternate key, value, key, value.
        if (m_p >= m_end || *m_p != u'"') {
            return fail("Missing a name for an object member");
        }
        if (!string()) {
            return false;
        }
        skipBlanks();
        if (m_p >= m_end || *m_p != u':') {
            return fail("Missing a colon after a name of an object member");
        }
        ++m_p;
        skipBlanks();
        return true;
    }

    // Moves the children of the innermost container into one block: values first, then an object's keys.
    void close()
    {
        // For {"a":1,"b":2}, m_pending holds a,1,b,2 from frame.start; the block becomes 1,2,a,b
        // and the node has size 2.
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        const size_t count = m_pending.size() - frame.start;
        const size_t block = m_doc.nodes.size();
        if (frame.object) {
            for (size_t i = frame.start + 1; i < m_pending.size(); i += 2) {
                m_doc.nodes.push_back(bitCopy(m_pending[i]));
            }
            for (size_t i = frame.start; i < m_pending.size(); i += 2) {
                m_doc.nodes.push_back(bitCopy(m_pending[i]));
            }
        } else {
            for (size_t i = frame.start; i < m_pending.size(); ++i) {
                m_doc.nodes.push_back(bitCopy(m_pending[i]));
            }
        }
        // Inner containers close first, so their blocks come before their parent's; blocks are
        // found by index, so growing nodes breaks nothing.
        m_pending.resize(frame.start);
        const auto size = quint32(frame.object ? count / 2 : count);
        m_pending.push_back(node(frame.object ? JsonValue::Type::Object : JsonValue::Type::Array, block, size));
    }

    // Without escapes, the node records the offset into the source shifted left with the low bit
    // clear: "ab" at offset 5 becomes data 10 and size 2.
    bool string()
    {
        ++m_p; // opening quote
        const char16_t* start = m_p;
        // The scan stops at a quote, a backslash or a control character, and the slow path below
        // treats each of them.
        while (m_p < m_end && *m_p != u'"' && *m_p != u'\\' && *m_p >= 0x20) {
            ++m_p;
        }
        if (m_p < m_end && *m_p == u'"') {
            m_pending.push_back(node(JsonValue::Type::String, quintptr(start - m_begin) << 1, quint32(m_p - start)));
            ++m_p;
            return true;
        }
        // Escapes (or a fault): the characters go to the document's own storage.
        std::vector<char16_t>& out = m_doc.chars;
        const size_t offset = out.size();
        // The characters before the first backslash go to chars first; the node's low bit is then
        // set, so offset 3 is stored as 7.
        out.insert(out.end(), start, m_p);
        for (;;) {
            const char16_t* run = m_p;
            while (m_p < m_end && *m_p != u'"' && *m_p != u'\\' && *m_p >= 0x20) {
                ++m_p;
            }
            out.insert(out.end(), run, m_p);
            if (m_p >= m_end) {
                return fail("Missing a closing quotation mark in string");
            }
            if (*m_p == u'"') {
                ++m_p;
                break;
            }
            if (*m_p < 0x20) {
                return fail("Unescaped control character in string");
            }
            if (!escape(out)) {
                return false;
            }
        }
        m_pending.push_back(node(JsonValue::Type::String, (quintptr(offset) << 1) | 1, quint32(out.size() - offset)));
        return true;
    }

    // @return the code unit of the four hexadecimal digits at m_p + 2 ("\uXXXX"), or -1.
    int unicodeEscapeAt(const char16_t* at) const
    {
        if (m_end - at < 6 || at[0] != u'\\' || at[1] != u'u') {
            return -1;
        }
        int unit = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexDigit(at[i]);
            if (digit < 0) {
                return -1;
            }
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // m_p points at the backslash; each escape appends its decoded unit or units to out and moves
    // m_p past the escape.
    bool escape(std::vector<char16_t>& out)
    {
        // A backslash that is the last unit of the text cannot begin an escape.
        if (m_end - m_p < 2) {
            return fail("Missing a closing quotation mark in string");
        }
        const char16_t c = m_p[1];
        char16_t plain = 0;
        switch (c) {
        case u'"':
        case u'\\':
        case u'/':
            plain = c;
            break;
        case u'b':
            plain = u'\b';
            break;
        case u'f':
            plain = u'\f';
            break;
        case u'n':
            plain = u'\n';
            break;
        case u'r':
            plain = u'\r';
            break;
        case u't':
            plain = u'\t';
            break;
        case u'u': {
            const int unit = unicodeEscapeAt(m_p);
            if (unit < 0) {
                return fail("Incorrect hex digit after \\u escape in string");
            }
            m_p += 6;
            if (QChar::isHighSurrogate(char32_t(unit))) {
                const int low = unicodeEscapeAt(m_p);
                if (low >= 0 && QChar::isLowSurrogate(char32_t(low))) {
                    out.push_back(char16_t(unit));
                    out.push_back(char16_t(low));
                    m_p += 6;
                    return true;
                }
                // A lone high surrogate: what follows is read on its own.
                out.push_back(char16_t(QChar::ReplacementCharacter));
                return true;
            }
            out.push_back(
                QChar::isLowSurrogate(char32_t(unit)) ? char16_t(QChar::ReplacementCharacter) : char16_t(unit));
            return true;
        }
        default:
            return fail("Invalid escape character in string");
        }
        out.push_back(plain);
        m_p += 2;
        return true;
    }

    // Checks the grammar but converts nothing; the node keeps the text as written, always in the
    // source. For "01", only "0" is taken, and the '1' then fails after the value.
    bool number()
    {
        const char16_t* start = m_p;
        if (*m_p == u'-') {
            ++m_p;
        }
        if (m_p < m_end && *m_p == u'0') {
            ++m_p;
        } else if (m_p < m_end && isDigit(*m_p)) {
            while (m_p < m_end && isDigit(*m_p)) {
                ++m_p;
            }
        } else {
            // Covers a '-' that is not followed by a digit.
            return fail("Invalid value");
        }
        if (m_p < m_end && *m_p == u'.') {
            ++m_p;
            if (m_p >= m_end || !isDigit(*m_p)) {
                return fail("Missing fraction part in number");
            }
            while (m_p < m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        if (m_p < m_end && (*m_p == u'e' || *m_p == u'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == u'+' || *m_p == u'-')) {
                ++m_p;
            }
            if (m_p >= m_end || !isDigit(*m_p)) {
                return fail("Missing exponent in number");
            }
            while (m_p < m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        m_pending.push_back(node(JsonValue::Type::Number, quintptr(start - m_begin) << 1, quint32(m_p - start)));
        return true;
    }

    // Only a prefix must match: for "nullx", null is read and the 'x' then fails as text after the
    // value.
    bool literal()
    {
        struct Word {
            QStringView text;
            JsonValue::Type type;
        };
        static constexpr Word words[] = {
            {u"true", JsonValue::Type::True},
            {u"false", JsonValue::Type::False},
            {u"null", JsonValue::Type::Null},
        };
        const QStringView rest(m_p, m_end - m_p);
        for (const Word& word : words) {
            if (rest.startsWith(word.text)) {
                m_p += word.text.size();
                m_pending.push_back(node(word.type));
                return true;
            }
        }
        return fail("Invalid value");
    }

    // Decodes the build-time encoding: the low bit picks chars or the source, so code 7 becomes
    // chars.data() + 3. Containers point at their block, and literals get no data.
    void fixUpNode(JsonValue& v) const
    {
        switch (v.m_type) {
        case JsonValue::Type::String:
        case JsonValue::Type::Number: {
            const auto code = reinterpret_cast<quintptr>(v.m_data);
            const char16_t* base = (code & 1) ? m_doc.chars.data() : m_begin;
            v.m_data = base + (code >> 1);
            break;
        }
        case JsonValue::Type::Array:
        case JsonValue::Type::Object:
            v.m_data = m_doc.nodes.data() + reinterpret_cast<quintptr>(v.m_data);
            break;
        default:
            v.m_data = nullptr;
            break;
        }
    }

    // This is safe only once parsing is over, because nodes and chars no longer grow and their
    // data() pointers stay put. On success the root is the one value left in m_pending.
    void fixUp()
    {
        for (JsonValue& v : m_doc.nodes) {
            fixUpNode(v);
        }
        m_doc.root = bitCopy(m_pending.front());
        fixUpNode(m_doc.root);
    }

    JsonValue::Document& m_doc;
    const char16_t* m_begin;
    const char16_t* m_p;
    const char16_t* m_end;
    qint64 m_valuesLeft;
    qint64 m_maxValuesText = 0;
    bool m_tooLarge = false;
    bool m_tooDeep = false;
    QString m_error;
    std::vector<JsonValue> m_pending; ///< finished values whose container is still open (keys and values)
    std::vector<Frame> m_frames;
};

namespace
{

// Sizes of a deep copy: nodes below @p v and characters of it and below.
void measure(const JsonValue& v, size_t& nodes, size_t& chars)
{
    chars += size_t(v.view().size());
    const auto children = v.items();
    const auto keys = v.keys();
    // Key nodes are counted here and their characters below; keys are strings, so they need no
    // recursion.
    nodes += children.size() + keys.size();
    for (const JsonValue& child : children) {
        measure(child, nodes, chars);
    }
    for (const JsonValue& key : keys) {
        chars += size_t(key.view().size());
    }
}

} // namespace

// A copy shares a document or makes a deep copy exactly as assignment does.
JsonValue::JsonValue(const JsonValue& other)
{
    *this = other;
}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (this == &other) {
        return *this;
    }
    if (other.m_owning) {
        Document* doc = Document::of(other.m_data);
        // The reference is added before release(), so assigning a value that shares this document
        // never drops the count to zero in between.
        doc->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        m_data = doc->head();
        m_size = 0;
        m_type = other.m_type;
        m_owning = true;
        return *this;
    }
    // Covers values without data, such as null, true and false nodes and moved-from values, which
    // are copied by type alone.
    if (other.m_data == nullptr) {
        release();
        m_data = nullptr;
        m_size = other.m_size;
        m_type = other.m_type;
        return *this;
    }
    // A node inside another document: copy its subtree into a document of its own. The storage is sized
    // first, so the pointers set while copying stay valid.
    auto* doc = new Document;
    size_t nodes = 0;
    size_t chars = 0;
    measure(other, nodes, chars);
    // Sizes reserved exactly from measure() keep every pointer set during the copy valid, since no
    // insert or resize below goes past capacity.
    doc->nodes.reserve(nodes);
    doc->chars.reserve(chars);
    struct Copier {
        Document& doc;
        JsonValue copy(const JsonValue& v)
        {
            JsonValue out;
            out.m_type = v.m_type;
            out.m_size = v.m_size;
            const QStringView text = v.view();
            if (v.m_type == Type::String || v.m_type == Type::Number) {
                // The pointer is taken before the insert; this holds only because the capacity was
                // reserved above.
                out.m_data = doc.chars.data() + doc.chars.size();
                doc.chars.insert(doc.chars.end(), text.utf16(), text.utf16() + text.size());
            } else if (v.m_type == Type::Array || v.m_type == Type::Object) {
                const size_t block = doc.nodes.size();
                const auto children = v.items();
                const auto keys = v.keys();
                // The whole block is made before the recursion, so a container's children stay
                // contiguous while nested blocks are appended after them.
                doc.nodes.resize(block + children.size() + keys.size());
                out.m_data = doc.nodes.data() + block;
                for (size_t i = 0; i < children.size(); ++i) {
                    doc.nodes[block + i] = copy(children[i]);
                }
                for (size_t i = 0; i < keys.size(); ++i) {
                    doc.nodes[block + children.size() + i] = copy(keys[i]);
                }
            }
            return out;
        }
    };
    // The copy is finished before release(), so other may be a node of the document this value is
    // about to drop.
    doc->root = Copier {*doc}.copy(other);
    release();
    m_data = doc->head();
    m_size = 0;
    m_type = other.m_type;
    m_owning = true;
    return *this;
}

// The moved-from value is left a non-owning null, so its release() does nothing.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_type = other.m_type;
        m_owning = other.m_owning;
        other.m_data = nullptr;
        other.m_owning = false;
        other.m_type = Type::Null;
    }
    return *this;
}

void JsonValue::release()
{
    if (m_owning) {
        Document* doc = Document::of(m_data);
        if (doc->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete doc;
        }
    }
    m_owning = false;
    m_data = nullptr;
}

bool JsonValue::parse(QStringView text, QString* error)
{
    return read(text, error) == Status::Ok;
}

bool JsonValue::parse(const QString& text, QString* error)
{
    return read(text, error) == Status::Ok;
}

// Parsing a view of doc->source makes the result independent of the caller's string.
JsonValue::Status JsonValue::read(const QString& text, QString* error, qint64 maxValues)
{
    auto* doc = new Document;
    doc->source = text;
    return readInto(doc, QStringView(doc->source.constData(), doc->source.size()), error, maxValues);
}

// Strings without escapes and all numbers point into @p text, so it must outlive the value and
// every copy sharing its document.
JsonValue::Status JsonValue::read(QStringView text, QString* error, qint64 maxValues)
{
    return readInto(new Document, text, error, maxValues);
}

// Takes @p doc and deletes it on failure; the value is reset to null first, so a failed read
// leaves null.
JsonValue::Status JsonValue::readInto(Document* doc, QStringView text, QString* error, qint64 maxValues)
{
    release();
    *this = JsonValue();
    JsonParser parser(*doc, text, maxValues);
    parser.setMaxValuesText(maxValues);
    const Status status = parser.run(error);
    if (status != Status::Ok) {
        delete doc;
        return status;
    }
    // The document's count is already 1 for this value.
    m_data = doc->head();
    m_type = doc->root.m_type;
    m_owning = true;
    return status;
}

// For an object, only the values are returned, the first m_size nodes of the block.
std::span<const JsonValue> JsonValue::items() const
{
    const JsonValue& n = node();
    if (n.m_type != Type::Array && n.m_type != Type::Object) {
        return {};
    }
    return {static_cast<const JsonValue*>(n.m_data), size_t(n.m_size)};
}

// An object's keys follow its values in the same block, so keys()[i] names items()[i].
std::span<const JsonValue> JsonValue::keys() const
{
    const JsonValue& n = node();
    if (n.m_type != Type::Object) {
        return {};
    }
    return {static_cast<const JsonValue*>(n.m_data) + n.m_size, size_t(n.m_size)};
}

// A string gives its decoded text and a number its text as written, such as "1e2"; other types
// give compact JSON.
QString JsonValue::text() const
{
    const Type t = type();
    if (t == Type::String || t == Type::Number) {
        return view().toString();
    }
    return toJson();
}

QString JsonValue::toJson() const
{
    QString out;
    appendJson(out);
    return out;
}

// Numbers are written back as they were read, not reformatted.
void JsonValue::appendJson(QString& out) const
{
    switch (type()) {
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
        out.append(view());
        break;
    case Type::String:
        JsonWriter::appendString(out, view());
        break;
    case Type::Array: {
        out.append(QLatin1Char('['));
        const auto children = items();
        for (size_t i = 0; i < children.size(); ++i) {
            if (i > 0) {
                out.append(QLatin1Char(','));
            }
            children[i].appendJson(out);
        }
        out.append(QLatin1Char(']'));
        break;
    }
    case Type::Object: {
        out.append(QLatin1Char('{'));
        const auto children = items();
        const auto names = keys();
        for (size_t i = 0; i < children.size(); ++i) {
            if (i > 0) {
                out.append(QLatin1Char(','));
            }
            JsonWriter::appendString(out, names[i].view());
            out.append(QLatin1Char(':'));
            children[i].appendJson(out);
        }
        out.append(QLatin1Char('}'));
        break;
    }
    }
}

// The search is linear and case-insensitive; with duplicate keys, the first in document order
// wins.
const JsonValue* JsonValue::member(QStringView key) const
{
    const auto names = keys();
    for (size_t i = 0; i < names.size(); ++i) {
        if (equalsIgnoringCase(names[i].view(), key)) {
            return &items()[i];
        }
    }
    return nullptr;
}

QString JsonValue::memberText(QStringView key) const
{
    const JsonValue* v = member(key);
    return v ? v->text() : QString();
}

// A string like "42" is taken as well. Only numbers reach the double path, so "7.0" gives 7, while
// "7.5" and "3e9" fall back.
int JsonValue::memberInt(QStringView key, int fallback) const
{
    const JsonValue* v = member(key);
    if (!v || (v->type() != Type::Number && v->type() != Type::String)) {
        return fallback;
    }
    bool ok = false;
    const int i = v->view().toInt(&ok);
    if (ok) {
        return i;
    }
    if (v->type() == Type::Number) {
        // 1e2 or 7.0: a number whose value is a whole 32-bit integer.
        const double d = v->view().toDouble(&ok);
        if (ok && std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min()
            && d <= std::numeric_limits<int>::max()) {
            return static_cast<int>(d);
        }
    }
    return fallback;
}

// Only true or a string equal to "true" in any case counts; the number 1 gives false.
bool JsonValue::memberBool(QStringView key) const
{
    const JsonValue* v = member(key);
    if (!v) {
        return false;
    }
    if (v->type() == Type::True) {
        return true;
    }
    return v->type() == Type::String && v->view().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
