/*
 * Parses JSON text, UTF-16 or UTF-8, into a refcounted Document and gives read access to the
 * result. JsonParser builds each container's children as one contiguous block in the document's
 * node vector, values first and then an object's keys. String and number nodes point either into
 * the source text or, after escape decoding, into the document's own characters. With readUtf8,
 * arrays below the root are only checked, and they are parsed on first use through Deferred.
 * Owning values share a Document by reference count, and copying a node that lives inside another
 * document makes a deep copy.
 */
#include "data/json/JsonValue.h"

#include "data/json/JsonWriter.h"
#include "platform/text/HexDigit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// The size check rejects texts of different length before the folding compare, so two texts whose
// case folding changes their length never match.
bool equalsIgnoringCase(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// A key of an object against a look-up key, letter case ignored (as equalsIgnoringCase on the UTF-16 text).
bool keyMatches(const JsonValue& name, QStringView key)
{
    // Keys held as UTF-16 are compared directly, with no decoding.
    if (!name.isUtf8()) {
        return equalsIgnoringCase(name.view(), key);
    }
    const QUtf8StringView bytes = name.utf8View();
    const auto isAscii = [](auto range) {
        return std::all_of(range.begin(), range.end(), [](auto c) { return unsigned(c) < 0x80; });
    };
    // Only when both sides are pure ASCII can bytes and UTF-16 units be compared one to one
    // without decoding the key.
    const bool ascii = isAscii(std::span(reinterpret_cast<const uchar*>(bytes.data()), size_t(bytes.size())))
        && isAscii(std::span(key.utf16(), size_t(key.size())));
    if (ascii) {
        // Folds only A–Z by adding 32, so 'N' (78) becomes 'n' (110) and every other code is left
        // alone.
        const auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        // In ASCII one byte is one UTF-16 unit, so a different count means the texts differ.
        if (bytes.size() != key.size()) {
            return false;
        }
        for (qsizetype i = 0; i < key.size(); ++i) {
            if (lower(uchar(bytes.data()[i])) != lower(key[i].unicode())) {
                return false;
            }
        }
        return true;
    }
    // Any non-ASCII on either side decodes the key with text() and uses the general comparison.
    return equalsIgnoringCase(name.text(), key);
}

// Only ASCII digits, as the JSON number grammar allows.
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

/// The storage behind an owning JsonValue: the blocks of children, the characters of strings that needed
/// decoding (or of a deep copy), and the source text when the value keeps it alive.
/// The storage behind an owning JsonValue: the blocks of children, the characters of strings that needed
/// decoding (or of a deep copy), the source text when the value keeps it alive, and the arrays kept unparsed.
struct JsonValue::Document : JsonValue::DocumentHead {
    // Starts at 1 for the value that creates the document; release() deletes the document when the
    // count drops to zero.
    std::atomic<int> refs {1};
    // Holds the caller's QString for read(const QString&), so the nodes that point into the text
    // stay valid.
    QString source;
    // The UTF-8 bytes moved in by readUtf8; undecoded string and number nodes and every Deferred
    // range point into them.
    QByteArray source8;
    // Must not grow after fixUp, because container nodes hold pointers into it.
    std::vector<JsonValue> nodes;
    // Decoded string characters; nodes point into it after fixUp, so it must not grow afterwards
    // either.
    std::vector<char16_t> chars;
    // Owns the records that deferred array nodes point to; they live as long as the document.
    std::vector<std::unique_ptr<Deferred>> deferred;

    // An owning JsonValue stores the DocumentHead pointer in m_data; this goes back through
    // DocumentHead so the base-to-derived pointer adjustment is right.
    static Document* of(const void* head)
    {
        return static_cast<Document*>(static_cast<DocumentHead*>(const_cast<void*>(head)));
    }
    const void* head() const
    {
        return static_cast<const DocumentHead*>(this);
    }
};

/// An array of a UTF-8 document that was checked but not parsed: its text, "[" to "]" included. Its nodes
/// are made on first use, once, in a document of their own that refers to the same text.
struct JsonValue::Deferred {
    // The array's text from '[' to one past ']', inside the owning document's text.
    const char* begin;
    const char* end;
    // Makes concurrent first readers expand the array exactly once.
    std::once_flag once;
    std::unique_ptr<Document> expanded;

    const JsonValue* children();
};

namespace
{

// Makes byte comparisons unsigned: a UTF-8 byte 0xC3, negative as a signed char, becomes 195, so
// the checks against 0x20 and 0x80 work.
template <typename Char> unsigned unitOf(Char c)
{
    return static_cast<std::make_unsigned_t<Char>>(c);
}

} // namespace

// Builds a document in one pass over UTF-16 or UTF-8 text without recursion. While building, a string or
// number node holds the offset of its characters (odd: in the document's own characters) and a container the
// index of its block of children; fixUp() turns them into pointers once nothing grows any more.
//
// With deferArrays, an array below the root is checked (and its values counted) without making nodes; it
// becomes one node that refers to its text. With a visitor, the text must be an array: each element is
// handed to the visitor as soon as it is complete and its nodes are dropped afterwards.
template <typename Char> class JsonParser
{
public:
    // @p maxValues caps the number of values, keys not counted; it is also kept separately for the
    // error message.
    JsonParser(JsonValue::Document& document,
        const Char* text,
        qsizetype size,
        qint64 maxValues,
        bool deferArrays = false,
        const std::function<void(const JsonValue&)>* visit = nullptr)
        : m_doc(document)
        , m_begin(text)
        , m_p(m_begin)
        , m_end(m_begin + size)
        , m_valuesLeft(maxValues)
        , m_maxValuesText(maxValues)
        , m_deferArrays(deferArrays)
        , m_visit(visit)
    {
        // A guess that saves most of the copies while a large document grows; pages not used cost nothing.
        if (!deferArrays && !visit) {
            // For example, 1,600,000 units of text reserve 100,000 nodes. This is skipped when
            // most nodes are not kept.
            m_doc.nodes.reserve(size_t(size / 16));
        }
    }

    // Pointers are fixed up only on success; on failure the caller deletes the document.
    JsonValue::Status run(QString* error)
    {
        const bool parsed = parse();
        // A depth overflow in text that is otherwise valid is reported as TooLarge, while a syntax
        // error found after it is reported as Invalid.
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

private:
    static constexpr bool kUtf8 = sizeof(Char) == 1;

    struct Frame {
        size_t start; ///< first entry of this container in m_pending
        bool object;
    };

    // The offset counts code units of the text: bytes for UTF-8, UTF-16 units otherwise.
    bool fail(const char* what)
    {
        m_error = u"%1 at offset %2"_s.arg(QLatin1StringView(what)).arg(m_p - m_begin);
        return false;
    }

    // Only the four whitespace characters JSON allows; anything else ends the run.
    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    // Decrements before testing: with maxValues 3, "[1,2]" uses exactly 3, while "[1,2,3]" drops
    // to -1 and stops the parse.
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
        out.m_utf8 = v.m_utf8;
        out.m_deferred = v.m_deferred;
        return out;
    }

    // While the document is being built, @p data is an offset or block index rather than a
    // pointer; fixUpNode turns it into a pointer.
    static JsonValue node(JsonValue::Type type, quintptr data = 0, quint32 size = 0, bool utf8 = false)
    {
        JsonValue v;
        v.m_type = type;
        v.m_data = reinterpret_cast<const void*>(data);
        v.m_size = size;
        v.m_utf8 = utf8;
        return v;
    }

    // Inside a deferred array the values are checked and counted but not stored.
    void push(JsonValue&& v)
    {
        if (!m_skipping) {
            m_pending.push_back(std::move(v));
        }
    }

    // Runs without recursion: the outer loop reads one value, the inner loop handles what follows
    // it. Open containers live in m_frames and their finished entries in m_pending.
    bool parse()
    {
        skipBlanks();
        for (;;) {
            // A value is expected here.
            if (m_p >= m_end) {
                // Tells an empty text apart from a value missing after a comma, colon or opening
                // bracket.
                return fail(m_frames.empty() && m_pending.empty() ? "The document is empty" : "Missing a value");
            }
            if (!countValue()) {
                return false;
            }
            // Counts only direct elements of the deferred array, those read while it is the
            // innermost frame. In {"a":[1,[2,3]]} the count is 2, because 2 and 3 are read one
            // frame deeper.
            if (m_skipping && m_frames.size() == m_skipFrame + 1) {
                ++m_skipCount;
            }
            const Char c = *m_p;
            if (c == '{' || c == '[') {
                // Deeper nesting is read on (the text may still be invalid), but not kept.
                m_tooDeep = m_tooDeep || m_frames.size() >= size_t(JsonValue::maxDepth());
                // The root array is always built; only the outermost array below it starts
                // skipping, and nested arrays are skipped with it.
                if (c == '[' && m_deferArrays && !m_skipping && !m_frames.empty()) {
                    m_skipping = true;
                    m_skipFrame = m_frames.size();
                    m_skipStart = m_p;
                    m_skipCount = 0;
                }
                ++m_p;
                m_frames.push_back({m_pending.size(), c == '{'});
                skipBlanks();
                // An empty container closes at once; otherwise an object needs its first key, and
                // an array goes back to read a value.
                if (m_p < m_end && *m_p == (c == '{' ? '}' : ']')) {
                    ++m_p;
                    close();
                } else if (c == '{') {
                    if (!memberKey()) {
                        return false;
                    }
                    continue;
                } else {
                    continue;
                }
            } else if (c == '"') {
                if (!string()) {
                    return false;
                }
            } else if (c == '-' || isDigit(char16_t(unitOf(c)))) {
                if (!number()) {
                    return false;
                }
            } else if (!literal()) {
                return false;
            }
            // After a value: the next one in its container, the container's end, or the end of the text.
            for (;;) {
                // With a visitor, each element completed directly in the root array is handed over
                // and dropped, so memory holds one element at a time.
                if (m_visit && m_frames.size() == 1 && m_pending.size() > m_frames.back().start) {
                    visitElement();
                }
                skipBlanks();
                if (m_frames.empty()) {
                    // After the root closes, only blanks may follow.
                    return m_p == m_end || fail("Text after the root value");
                }
                const bool object = m_frames.back().object;
                if (m_p >= m_end) {
                    return fail(object ? "Missing a comma or '}' after an object member"
                                       : "Missing a comma or ']' after an array element");
                }
                // After a comma, the break returns to the outer loop for a value, so "[1,]" fails
                // there with "Invalid value".
                if (*m_p == ',') {
                    ++m_p;
                    skipBlanks();
                    if (object && !memberKey()) {
                        return false;
                    }
                    break;
                }
                // The closed container is itself a finished value of its parent, so the loop runs
                // again for the parent.
                if (*m_p == (object ? '}' : ']')) {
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
        // The key is pushed to m_pending like a value, so an object's entries alternate key,
        // value.
        if (m_p >= m_end || *m_p != '"') {
            return fail("Missing a name for an object member");
        }
        if (!string()) {
            return false;
        }
        skipBlanks();
        if (m_p >= m_end || *m_p != ':') {
            return fail("Missing a colon after a name of an object member");
        }
        ++m_p;
        skipBlanks();
        return true;
    }

    // Moves the children of the innermost container into one block: values first, then an object's keys.
    void close()
    {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        // Containers inside the deferred array leave no node. Only when the array itself closes
        // does it become one Array node whose size is its element count and whose data is the
        // Deferred record.
        if (m_skipping) {
            if (m_frames.size() == m_skipFrame) {
                m_skipping = false;
                auto deferred = std::make_unique<JsonValue::Deferred>();
                deferred->begin = reinterpret_cast<const char*>(m_skipStart);
                // m_p is already past ']', so the range includes it.
                deferred->end = reinterpret_cast<const char*>(m_p);
                JsonValue v = node(JsonValue::Type::Array, 0, quint32(m_skipCount));
                v.m_data = deferred.get();
                v.m_deferred = true;
                m_doc.deferred.push_back(std::move(deferred));
                m_pending.push_back(std::move(v));
            }
            return;
        }
        const size_t count = m_pending.size() - frame.start;
        // A block index, not a pointer, because m_doc.nodes may still reallocate.
        const size_t block = m_doc.nodes.size();
        // For {"a":1,"b":2} the pending entries a,1,b,2 become the block 1,2,a,b with size 2;
        // keys() then starts at size.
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
        // The children are replaced by their container node at the same place in the parent.
        m_pending.resize(frame.start);
        const auto size = quint32(frame.object ? count / 2 : count);
        m_pending.push_back(node(frame.object ? JsonValue::Type::Object : JsonValue::Type::Array, block, size));
    }

    // Hands the element just completed to the visitor, then forgets it.
    void visitElement()
    {
        // Only this element's nodes are in m_doc.nodes, since they are cleared after each call.
        // They are fixed up in place, and the storage is cleared right after the call, so the
        // element is only usable during it.
        JsonValue element = bitCopy(m_pending.back());
        for (JsonValue& v : m_doc.nodes) {
            fixUpNode(v);
        }
        fixUpNode(element);
        (*m_visit)(element);
        m_pending.pop_back();
        m_doc.nodes.clear();
        m_doc.chars.clear();
    }

    // Appends source characters to the document's own UTF-16 characters.
    static void appendRun(std::vector<char16_t>& out, const Char* begin, const Char* end)
    {
        // A UTF-8 run is decoded, so the document's own characters are always UTF-16.
        if constexpr (kUtf8) {
            const QString decoded = QString::fromUtf8(begin, end - begin);
            out.insert(out.end(), decoded.utf16(), decoded.utf16() + decoded.size());
        } else {
            out.insert(out.end(), begin, end);
        }
    }

    bool string()
    {
        ++m_p; // opening quote
        const Char* start = m_p;
        // Stops at the closing quote, a backslash or a control character.
        while (m_p < m_end && *m_p != '"' && *m_p != '\\' && unitOf(*m_p) >= 0x20) {
            ++m_p;
        }
        // Without escapes the node refers to the source: offset shifted left one with the low bit
        // 0, so offset 10 with 3 units is stored as 20, 3.
        if (m_p < m_end && *m_p == '"') {
            push(node(JsonValue::Type::String, quintptr(start - m_begin) << 1, quint32(m_p - start), kUtf8));
            ++m_p;
            return true;
        }
        // Escapes (or a fault): the characters go to the document's own storage.
        std::vector<char16_t>& out = m_skipping ? m_scratch : m_doc.chars;
        if (m_skipping) {
            m_scratch.clear();
        }
        const size_t offset = out.size();
        appendRun(out, start, m_p);
        for (;;) {
            const Char* run = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' && unitOf(*m_p) >= 0x20) {
                ++m_p;
            }
            appendRun(out, run, m_p);
            if (m_p >= m_end) {
                return fail("Missing a closing quotation mark in string");
            }
            if (*m_p == '"') {
                ++m_p;
                break;
            }
            if (unitOf(*m_p) < 0x20) {
                return fail("Unescaped control character in string");
            }
            if (!escape(out)) {
                return false;
            }
        }
        // The low bit 1 marks the document's characters: offset 5 is stored as 11. The size is in
        // decoded UTF-16 units.
        push(node(JsonValue::Type::String, (quintptr(offset) << 1) | 1, quint32(out.size() - offset)));
        return true;
    }

    // @return the code unit of the four hexadecimal digits at @p at + 2 ("\uXXXX"), or -1.
    int unicodeEscapeAt(const Char* at) const
    {
        if (m_end - at < 6 || at[0] != '\\' || at[1] != 'u') {
            return -1;
        }
        int unit = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = Text::hexDigitValue(char16_t(unitOf(at[i])));
            if (digit < 0) {
                return -1;
            }
            unit = unit * 16 + digit;
        }
        return unit;
    }

    bool escape(std::vector<char16_t>& out)
    {
        // At least the backslash and one more unit must remain.
        if (m_end - m_p < 2) {
            return fail("Missing a closing quotation mark in string");
        }
        const auto c = char16_t(unitOf(m_p[1]));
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
            // A low surrogate without a preceding high surrogate becomes the replacement
            // character.
            out.push_back(
                QChar::isLowSurrogate(char32_t(unit)) ? char16_t(QChar::ReplacementCharacter) : char16_t(unit));
            return true;
        }
        default:
            return fail("Invalid escape character in string");
        }
        out.push_back(plain);
        // The simple escapes are two units long.
        m_p += 2;
        return true;
    }

    bool digitAt() const
    {
        return m_p < m_end && isDigit(char16_t(unitOf(*m_p)));
    }

    // Follows the JSON grammar. The node refers to the source text and is never decoded.
    bool number()
    {
        const Char* start = m_p;
        if (*m_p == '-') {
            ++m_p;
        }
        // A leading zero stands alone: in "012" the number is "0", and the '1' then fails as
        // missing a comma.
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else if (digitAt()) {
            while (digitAt()) {
                ++m_p;
            }
        } else {
            return fail("Invalid value");
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (!digitAt()) {
                return fail("Missing fraction part in number");
            }
            while (digitAt()) {
                ++m_p;
            }
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) {
                ++m_p;
            }
            if (!digitAt()) {
                return fail("Missing exponent in number");
            }
            while (digitAt()) {
                ++m_p;
            }
        }
        push(node(JsonValue::Type::Number, quintptr(start - m_begin) << 1, quint32(m_p - start), kUtf8));
        return true;
    }

    // Matches the exact lowercase words; in "trueX" "true" is accepted and the 'X' then fails
    // after the value.
    bool literal()
    {
        struct Word {
            const char* text;
            qsizetype size;
            JsonValue::Type type;
        };
        static constexpr Word words[] = {
            {"true", 4, JsonValue::Type::True},
            {"false", 5, JsonValue::Type::False},
            {"null", 4, JsonValue::Type::Null},
        };
        for (const Word& word : words) {
            // A word longer than the remaining text cannot match.
            if (m_end - m_p < word.size) {
                continue;
            }
            bool same = true;
            for (qsizetype i = 0; i < word.size && same; ++i) {
                same = unitOf(m_p[i]) == unsigned(word.text[i]);
            }
            if (same) {
                m_p += word.size;
                push(node(word.type));
                return true;
            }
        }
        return fail("Invalid value");
    }

    void fixUpNode(JsonValue& v) const
    {
        switch (v.m_type) {
        case JsonValue::Type::String:
        case JsonValue::Type::Number: {
            // The low bit picks the document's characters or the source; shifting right gives back
            // the offset.
            const auto code = reinterpret_cast<quintptr>(v.m_data);
            if (code & 1) {
                v.m_data = m_doc.chars.data() + (code >> 1);
            } else {
                v.m_data = m_begin + (code >> 1);
            }
            break;
        }
        case JsonValue::Type::Array:
        case JsonValue::Type::Object:
            // A deferred array keeps its pointer to the Deferred record.
            if (!v.m_deferred) {
                v.m_data = m_doc.nodes.data() + reinterpret_cast<quintptr>(v.m_data);
            }
            break;
        default:
            v.m_data = nullptr;
            break;
        }
    }

    // Runs only after parsing ends, when no vector can reallocate. A successful parse leaves
    // exactly the root in m_pending.
    void fixUp()
    {
        for (JsonValue& v : m_doc.nodes) {
            fixUpNode(v);
        }
        m_doc.root = bitCopy(m_pending.front());
        fixUpNode(m_doc.root);
    }

    JsonValue::Document& m_doc;
    const Char* m_begin;
    const Char* m_p;
    const Char* m_end;
    qint64 m_valuesLeft;
    const qint64 m_maxValuesText;
    bool m_tooLarge = false;
    bool m_tooDeep = false;
    const bool m_deferArrays;
    const std::function<void(const JsonValue&)>* m_visit;
    bool m_skipping = false; ///< inside an array kept unparsed
    size_t m_skipFrame = 0; ///< frames outside that array
    const Char* m_skipStart = nullptr;
    qint64 m_skipCount = 0; ///< its elements so far
    QString m_error;
    std::vector<JsonValue> m_pending; ///< finished values whose container is still open (keys and values)
    // Open containers, innermost last; their count is the current depth.
    std::vector<Frame> m_frames;
    std::vector<char16_t> m_scratch; ///< escaped strings of an array kept unparsed
};

const JsonValue* JsonValue::Deferred::children()
{
    std::call_once(once, [this] {
        auto doc = std::make_unique<Document>();
        // Parses without a limit into a document of its own; string offsets are relative to @p
        // begin, which lies in the outer document's text.
        JsonParser<char> parser(*doc, begin, end - begin, std::numeric_limits<qint64>::max());
        // The text was checked when it was first read.
        parser.run(nullptr);
        expanded = std::move(doc);
    });
    // The expanded root is an array, so its data points at the block of its elements.
    return static_cast<const JsonValue*>(expanded->root.m_data);
}

namespace
{

// Sizes of a deep copy: nodes below @p v and characters of it and below.
void measure(const JsonValue& v, size_t& nodes, size_t& chars)
{
    // Counts UTF-16 units, because the deep copy decodes UTF-8 text.
    chars += size_t(v.isUtf8() ? v.text().size() : v.view().size());
    const auto children = v.items();
    const auto keys = v.keys();
    nodes += children.size() + keys.size();
    for (const JsonValue& child : children) {
        measure(child, nodes, chars);
    }
    for (const JsonValue& key : keys) {
        chars += size_t(key.isUtf8() ? key.text().size() : key.view().size());
    }
}

} // namespace

JsonValue::JsonValue(const JsonValue& other)
{
    *this = other;
}

// Copying an owning value shares its document. Copying a node inside some document makes a deep
// copy that owns a new document.
JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (this == &other) {
        return *this;
    }
    if (other.m_owning) {
        Document* doc = Document::of(other.m_data);
        // The count goes up before release(), so assigning a value that shares this value's
        // document cannot drop it to zero.
        doc->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        m_data = doc->head();
        m_size = 0;
        m_type = other.m_type;
        m_owning = true;
        return *this;
    }
    // Nodes without data, such as null, true and false, copy only their type and size.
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
    doc->nodes.reserve(nodes);
    doc->chars.reserve(chars);
    struct Copier {
        Document& doc;
        // Copied strings always point into UTF-16 characters, so m_utf8 stays false. A deferred
        // array is expanded through items() and copied as ordinary nodes.
        JsonValue copy(const JsonValue& v)
        {
            JsonValue out;
            out.m_type = v.m_type;
            out.m_size = v.m_size;
            if (v.m_type == Type::String || v.m_type == Type::Number) {
                QString decoded;
                const QStringView text = v.textView(decoded);
                out.m_size = quint32(text.size());
                out.m_data = doc.chars.data() + doc.chars.size();
                doc.chars.insert(doc.chars.end(), text.utf16(), text.utf16() + text.size());
            } else if (v.m_type == Type::Array || v.m_type == Type::Object) {
                const size_t block = doc.nodes.size();
                const auto children = v.items();
                const auto keys = v.keys();
                // The block is sized before its children are copied, so their own blocks follow
                // it. The reserve keeps every pointer taken here valid.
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
    doc->root = Copier {*doc}.copy(other);
    // Released only after copying, because @p other may live inside the document this value holds.
    release();
    m_data = doc->head();
    m_size = 0;
    m_type = other.m_type;
    m_owning = true;
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_type = other.m_type;
        m_owning = other.m_owning;
        m_utf8 = other.m_utf8;
        m_deferred = other.m_deferred;
        // @p other is left as a non-owning Null, so its destructor releases nothing.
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
        // The last holder, seeing 1, deletes the document; acq_rel orders other threads' use
        // before the delete.
        if (doc->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete doc;
        }
    }
    m_owning = false;
    m_utf8 = false;
    m_deferred = false;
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

// The text is kept in the document, so the nodes do not depend on the caller's string.
JsonValue::Status JsonValue::read(const QString& text, QString* error, qint64 maxValues)
{
    auto* doc = new Document;
    doc->source = text;
    return readInto(doc, QStringView(doc->source.constData(), doc->source.size()), error, maxValues);
}

// Nothing is copied: unescaped strings and numbers point into @p text, which must outlive this
// value.
JsonValue::Status JsonValue::read(QStringView text, QString* error, qint64 maxValues)
{
    return readInto(new Document, text, error, maxValues);
}

JsonValue::Status JsonValue::readInto(Document* doc, QStringView text, QString* error, qint64 maxValues)
{
    // On failure the value is left as a default JsonValue.
    release();
    *this = JsonValue();
    JsonParser<char16_t> parser(*doc, text.utf16(), text.size(), maxValues);
    return adopt(doc, parser.run(error));
}

// Takes ownership of @p doc, deleting it on failure.
JsonValue::Status JsonValue::adopt(Document* doc, Status status)
{
    if (status != Status::Ok) {
        delete doc;
        return status;
    }
    m_data = doc->head();
    m_type = doc->root.m_type;
    m_owning = true;
    return status;
}

JsonValue::Status JsonValue::readUtf8(QByteArray utf8, QString* error, qint64 maxValues)
{
    release();
    *this = JsonValue();
    auto* doc = new Document;
    doc->source8 = std::move(utf8);
    // Arrays below the root are only checked here; their nodes are built on first access.
    JsonParser<char> parser(*doc, doc->source8.constData(), doc->source8.size(), maxValues, true);
    return adopt(doc, parser.run(error));
}

const JsonValue* JsonValue::children() const
{
    const JsonValue& n = node();
    if (n.m_deferred) {
        return static_cast<Deferred*>(const_cast<void*>(n.m_data))->children();
    }
    return static_cast<const JsonValue*>(n.m_data);
}

std::span<const JsonValue> JsonValue::items() const
{
    const JsonValue& n = node();
    if (n.m_type != Type::Array && n.m_type != Type::Object) {
        return {};
    }
    return {children(), size_t(n.m_size)};
}

// A deferred array is parsed element by element into a scratch document that lives for this call,
// so the whole array is never held in memory.
void JsonValue::forEachItem(const std::function<void(const JsonValue&)>& visit) const
{
    const JsonValue& n = node();
    if (!n.m_deferred) {
        for (const JsonValue& item : items()) {
            visit(item);
        }
        return;
    }
    const auto* deferred = static_cast<const Deferred*>(n.m_data);
    Document scratch;
    JsonParser<char> parser(
        scratch, deferred->begin, deferred->end - deferred->begin, std::numeric_limits<qint64>::max(), false, &visit);
    parser.run(nullptr);
}

qsizetype JsonValue::textLength() const
{
    const JsonValue& n = node();
    if (n.m_type != Type::String && n.m_type != Type::Number) {
        return 0;
    }
    // UTF-8 text is counted without decoding: "é😀" is C3 A9 F0 9F 98 80, counted as 1+0+2+0+0+0 =
    // 3 units.
    if (!n.m_utf8) {
        return qsizetype(n.m_size);
    }
    // Every character but a continuation byte starts a unit; four-byte forms take two.
    const auto* p = static_cast<const uchar*>(n.m_data);
    qsizetype units = 0;
    for (quint32 i = 0; i < n.m_size; ++i) {
        units += (p[i] & 0xC0) != 0x80;
        units += p[i] >= 0xF0;
    }
    return units;
}

// The returned view may point into @p scratch, so it is valid only while @p scratch is unchanged.
QStringView JsonValue::textView(QString& scratch) const
{
    const JsonValue& n = node();
    if (!n.m_utf8) {
        return view();
    }
    const auto* p = static_cast<const uchar*>(n.m_data);
    const qsizetype size = qsizetype(n.m_size);
    qsizetype ascii = 0;
    // Pure ASCII is widened byte by byte instead of going through a UTF-8 decode.
    while (ascii < size && p[ascii] < 0x80) {
        ++ascii;
    }
    if (ascii < size) {
        scratch = QString::fromUtf8(reinterpret_cast<const char*>(p), size);
        return scratch;
    }
    scratch.resize(size);
    char16_t* out = reinterpret_cast<char16_t*>(scratch.data());
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = p[i];
    }
    return scratch;
}

bool JsonValue::textEquals(QStringView other) const
{
    const JsonValue& n = node();
    if (!n.m_utf8) {
        const QStringView mine = view();
        return mine.size() == other.size()
            && std::memcmp(mine.utf16(), other.utf16(), size_t(mine.size()) * sizeof(char16_t)) == 0;
    }
    const auto* p = static_cast<const uchar*>(n.m_data);
    // Only with equal byte and unit counts can an ASCII prefix decide the answer; any other case
    // decodes.
    if (qsizetype(n.m_size) == other.size()) {
        qsizetype i = 0;
        while (i < other.size() && p[i] < 0x80 && p[i] == other[i].unicode()) {
            ++i;
        }
        if (i == other.size()) {
            return true;
        }
        if (p[i] < 0x80) {
            return false; // an ASCII character that differs, or UTF-16 beyond ASCII against it
        }
    }
    return text() == other;
}

std::span<const JsonValue> JsonValue::keys() const
{
    const JsonValue& n = node();
    if (n.m_type != Type::Object) {
        return {};
    }
    // The keys follow the values in the same block: with size 2 the block is v0,v1,k0,k1.
    return {static_cast<const JsonValue*>(n.m_data) + n.m_size, size_t(n.m_size)};
}

QString JsonValue::text() const
{
    // A container returns its JSON text.
    const Type t = type();
    if (t == Type::String || t == Type::Number) {
        return isUtf8() ? QString::fromUtf8(utf8View()) : view().toString();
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
    case Type::String: {
        QString scratch;
        const QStringView text = textView(scratch);
        // A number is written back as its source text and a string is escaped again, so the output
        // need not match the input byte for byte.
        if (type() == Type::Number) {
            out.append(text);
        } else {
            JsonWriter::appendString(out, text);
        }
        break;
    }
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
            QString scratch;
            JsonWriter::appendString(out, names[i].textView(scratch));
            out.append(QLatin1Char(':'));
            children[i].appendJson(out);
        }
        out.append(QLatin1Char('}'));
        break;
    }
    }
}

// A linear search with letter case ignored; with duplicate or case-variant keys the first match
// wins.
const JsonValue* JsonValue::member(QStringView key) const
{
    const auto names = keys();
    for (size_t i = 0; i < names.size(); ++i) {
        if (keyMatches(names[i], key)) {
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

int JsonValue::memberInt(QStringView key, int fallback) const
{
    const JsonValue* v = member(key);
    // Strings count too: "42" gives 42.
    if (!v || (v->type() != Type::Number && v->type() != Type::String)) {
        return fallback;
    }
    bool ok = false;
    QString scratch;
    const QStringView text = v->textView(scratch);
    const int i = text.toInt(&ok);
    if (ok) {
        return i;
    }
    // Only a Number goes through the double path: 1e2 gives 100, while 2.5 and 3e9 give @p
    // fallback, and the string "1e2" gives @p fallback as well.
    if (v->type() == Type::Number) {
        // 1e2 or 7.0: a number whose value is a whole 32-bit integer.
        const double d = text.toDouble(&ok);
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
    if (v->type() == Type::True) {
        return true;
    }
    QString scratch;
    // Only the literal true or a string "true" in any letter case; 1 and "yes" give false.
    return v->type() == Type::String && v->textView(scratch).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
