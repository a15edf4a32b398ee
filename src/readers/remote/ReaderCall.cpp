/*
 * Turns reader calls, library notes and results into byte payloads and parses them back. Encoding
 * copies fixed-width integers in host byte order, puts a tag byte before each value and writes
 * texts as a length plus UTF-8 cut to MaxTextBytes. Decoding reads through a Cursor, whose first
 * short, oversized or unknown field fails it for good. Each decode accepts a payload only when the
 * cursor ends exactly at its last byte and the frame's call number matches.
 */
#include "readers/remote/ReaderCall.h"

#include <QDate>
#include <cstring>

namespace
{

// Decode rejects any op byte above this, which relies on ReadOSVersion being the last enumerator
// of ReaderCall::Op.
constexpr quint8 kLastOp = ReaderCall::ReadOSVersion;

enum Tag : char {
    TagBool = 'b', ///< one byte, 0 or 1
    TagInt = 'i', ///< 8 bytes, signed
    TagText = 't', ///< 4-byte length, then UTF-8
    TagDate = 'd', ///< 8 bytes, the Julian day
};

// Copies the value's raw bytes with no byte-order conversion; Cursor::take reads them back the
// same way, so both ends must share a byte order.
template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(QByteArray& out, const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > ReaderCall::MaxTextBytes) {
        // Cut on a character's first byte, so that the cut text still reads as UTF-8.
        qsizetype end = ReaderCall::MaxTextBytes;
        // Steps back over continuation bytes (10xxxxxx). For example, if a 3-byte character starts
        // at byte 8191, byte 8192 is a continuation byte, so end becomes 8191 and the partial
        // character is dropped.
        while (end > 0 && (quint8(utf8[end]) & 0xC0) == 0x80) {
            --end;
        }
        utf8.truncate(end);
    }
    out.append(TagText);
    // The length counts bytes after the cut, so a receiver never sees more than MaxTextBytes.
    put(out, quint32(utf8.size()));
    out.append(utf8);
}

void putValues(QByteArray& out, const QVariantList& values)
{
    Q_ASSERT(values.size() <= ReaderCall::MaxValues);
    // The count must fit in one byte; beyond the debug assertion, extra values are simply not
    // written.
    const auto count = quint8(qMin<qsizetype>(values.size(), ReaderCall::MaxValues));
    out.append(char(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QVariant& value = values.at(i);
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            out.append(TagBool).append(char(value.toBool() ? 1 : 0));
            break;
        // Every integer kind is widened to qint64 and decodes as qlonglong, so a UInt arrives as
        // LongLong.
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            out.append(TagInt);
            put(out, qint64(value.toLongLong()));
            break;
        case QMetaType::QDate:
            out.append(TagDate);
            put(out, qint64(value.toDate().toJulianDay()));
            break;
        // Any other kind goes as its toString() text, as the header promises.
        default:
            Q_ASSERT(value.metaType().id() == QMetaType::QString);
            putText(out, value.toString());
            break;
        }
    }
}

/// Reads a payload from the front, never past its end; the first fault stops it for good.
class Cursor
{
public:
    explicit Cursor(const QByteArray& bytes)
        : m_at(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    bool ok() const
    {
        return m_ok;
    }
    /// @return true when every byte was read and nothing was wrong.
    bool done() const
    {
        return m_ok && m_at == m_end;
    }

    template <typename T> T take()
    {
        T value {};
        // Checks the remaining length before copying. On a short read it returns a zero value and
        // fails the cursor, so every later take fails too.
        if (m_ok && m_end - m_at >= qsizetype(sizeof value)) {
            std::memcpy(&value, m_at, sizeof value);
            m_at += sizeof value;
        } else {
            m_ok = false;
        }
        return value;
    }

    QString takeText()
    {
        const auto size = take<quint32>();
        // Mirrors putText's cap. A declared size of 10 with 6 bytes left fails here rather than
        // reading past the end.
        if (!m_ok || size > quint32(ReaderCall::MaxTextBytes) || m_end - m_at < qsizetype(size)) {
            m_ok = false;
            return {};
        }
        const QString text = QString::fromUtf8(m_at, qsizetype(size));
        m_at += size;
        return text;
    }

    /// Reads a count and as many tagged values.
    bool takeValues(QVariantList& values)
    {
        const auto count = take<quint8>();
        if (!m_ok || count > ReaderCall::MaxValues) {
            // Assigns false to the sticky flag and returns it.
            return m_ok = false;
        }
        values.clear();
        values.reserve(count);
        for (int i = 0; i < count && m_ok; ++i) {
            switch (take<char>()) {
            case TagBool: {
                const auto flag = take<quint8>();
                // A bool byte of 2 or more fails the payload.
                m_ok = m_ok && flag <= 1;
                values.append(flag == 1);
                break;
            }
            case TagInt:
                values.append(qlonglong(take<qint64>()));
                break;
            case TagText:
                values.append(takeText());
                break;
            case TagDate: {
                const QDate date = QDate::fromJulianDay(take<qint64>());
                m_ok = m_ok && date.isValid();
                values.append(date);
                break;
            }
            default:
                m_ok = false;
                break;
            }
        }
        return m_ok;
    }

private:
    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

} // namespace

// Layout is the id (4 bytes), the op (1 byte), a count byte, then the tagged values. Beep(100)
// takes 4+1+1+1+8 = 15 bytes.
QByteArray ReaderCall::encode() const
{
    QByteArray bytes;
    put(bytes, id);
    bytes.append(char(op));
    putValues(bytes, args);
    return bytes;
}

bool ReaderCall::decode(const QByteArray& bytes, ReaderCall& call)
{
    Cursor in(bytes);
    call.id = in.take<quint32>();
    const auto op = in.take<quint8>();
    // call.id and call.args are written before the checks, so on false they may hold partial data;
    // op is set only on success.
    if (!in.ok() || op > kLastOp || !in.takeValues(call.args) || !in.done()) {
        return false;
    }
    call.op = static_cast<Op>(op);
    return true;
}

QByteArray ReaderCall::encodeNote(quint32 id, const QString& stem)
{
    QByteArray bytes;
    put(bytes, id);
    putText(bytes, stem.left(MaxLibraryNameChars));
    return bytes;
}

bool ReaderCall::decodeNote(const QByteArray& bytes, quint32 id, QString& stem)
{
    Cursor in(bytes);
    // All three reads run before any check; the cursor's sticky failure makes later reads
    // harmless.
    const bool mine = in.take<quint32>() == id;
    const bool text = in.take<char>() == TagText;
    QString name = in.takeText();
    if (!mine || !text || !in.done()) {
        return false;
    }
    // The wire limit is in bytes, so the character limit is applied again on receipt.
    name.truncate(MaxLibraryNameChars);
    stem = name;
    return true;
}

QByteArray ReaderResult::encode(quint32 id) const
{
    QByteArray bytes;
    put(bytes, id);
    bytes.append(char(ok ? 1 : 0));
    // A failure carries its error as the single text value in place of the values.
    putValues(bytes, ok ? values : QVariantList {error});
    return bytes;
}

bool ReaderResult::decode(const QByteArray& bytes, quint32 id, ReaderResult& result)
{
    Cursor in(bytes);
    const bool mine = in.take<quint32>() == id;
    const auto ok = in.take<quint8>();
    QVariantList values;
    // An ok byte other than 0 or 1 is rejected.
    if (!mine || ok > 1 || !in.takeValues(values) || !in.done()) {
        return false;
    }
    result.ok = ok == 1;
    if (result.ok) {
        result.values = values;
        result.error.clear();
        return true;
    }
    // A failure carries its text and nothing else.
    if (values.size() != 1 || values.first().metaType().id() != QMetaType::QString) {
        return false;
    }
    result.error = values.first().toString();
    result.values.clear();
    return true;
}
