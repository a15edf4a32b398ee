// The two packet forms of TClientDataSet: the XML data packet and the compact binary packet.

#include "data/common/ByteStream.h"
#include "data/dataset/DataSetStorage.h"
#include "data/dataset/TClientDataSet.h"
#include "data/dataset/XmlPacketReader.h"
#include "platform/text/TextUtils.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QtEndian>
#include <charconv>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace DataSetStorage;

namespace
{

void appendDigits(std::string& out, qint64 value, int width)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (auto n = result.ptr - buffer; n < width; ++n) {
        out.push_back('0');
    }
    out.append(buffer, result.ptr);
}

} // namespace

// =================================================================================================
// XML packet: writing
// =================================================================================================

namespace
{

// Appends UTF-16 text as UTF-8 with the attribute value escapes.
void appendEscaped(std::string& out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            switch (c) {
            case u'&':
                out.append("&amp;");
                break;
            case u'<':
                out.append("&lt;");
                break;
            case u'>':
                out.append("&gt;");
                break;
            case u'"':
                out.append("&quot;");
                break;
            default:
                if (c < 0x20) {
                    out.append("&#");
                    appendDigits(out, c, 1);
                    out.push_back(';');
                } else {
                    out.push_back(char(c));
                }
            }
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            const char32_t cp = QChar::surrogateToUcs4(c, p[1]);
            ++p;
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (QChar::isSurrogate(c)) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

void appendDate(std::string& out, qint64 julianDay)
{
    int year = 0;
    int month = 0;
    int day = 0;
    QDate::fromJulianDay(julianDay).getDate(&year, &month, &day);
    appendDigits(out, year, 4);
    appendDigits(out, month, 2);
    appendDigits(out, day, 2);
}

void appendTime(std::string& out, qint64 msOfDay)
{
    appendDigits(out, msOfDay / 3600000, 2);
    out.push_back(':');
    appendDigits(out, msOfDay / 60000 % 60, 2);
    out.push_back(':');
    appendDigits(out, msOfDay / 1000 % 60, 2);
    appendDigits(out, msOfDay % 1000, 3);
}

void appendXmlValue(std::string& out, const Column& column, int row)
{
    const auto r = size_t(row);
    switch (column.def.type) {
    case FieldType::String:
    case FieldType::WideString:
        appendEscaped(out, column.textView(row));
        break;
    case FieldType::Memo:
        out.append(column.textView(row).toUtf8().toBase64().constData());
        break;
    case FieldType::Blob:
        out.append(column.blobs[r].toBase64().constData());
        break;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        appendDigits(out, column.ints[r], 1);
        break;
    case FieldType::Float:
    case FieldType::Currency: {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, column.reals[r]);
        out.append(buffer, result.ptr);
        break;
    }
    case FieldType::Boolean:
        out.append(column.ints[r] != 0 ? "TRUE" : "FALSE");
        break;
    case FieldType::Date:
        appendDate(out, column.ints[r]);
        break;
    case FieldType::Time:
        appendTime(out, column.ints[r]);
        break;
    case FieldType::DateTime: {
        const qint64 ms = column.ints[r];
        const qint64 day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
        appendDate(out, day);
        out.push_back('T');
        appendTime(out, ms - day * kMsPerDay);
        break;
    }
    }
}

void appendFieldElement(std::string& out, const FieldDef& def)
{
    out.append("<FIELD attrname=\"");
    appendEscaped(out, def.name);
    out.append("\" fieldtype=\"");
    out.append(TClientDataSet::packetTypeName(def.type).toLatin1().constData());
    out.push_back('"');
    if ((def.type == FieldType::String || def.type == FieldType::WideString) && def.size > 0) {
        out.append(" WIDTH=\"");
        appendDigits(out, def.type == FieldType::WideString ? qint64(def.size) * 2 : def.size, 1);
        out.push_back('"');
    }
    if (def.type == FieldType::Currency) {
        out.append(" SUBTYPE=\"Money\"");
    } else if (def.type == FieldType::Memo) {
        out.append(" SUBTYPE=\"Text\"");
    } else if (def.type == FieldType::Blob) {
        out.append(" SUBTYPE=\"Binary\"");
    }
    out.append("/>");
}

} // namespace

QString TClientDataSet::packetTypeName(FieldType type)
{
    switch (type) {
    case FieldType::String:
        return u"string"_s;
    case FieldType::WideString:
        return u"string.uni"_s;
    case FieldType::SmallInt:
        return u"i2"_s;
    case FieldType::Integer:
        return u"i4"_s;
    case FieldType::LargeInt:
        return u"i8"_s;
    case FieldType::Float:
    case FieldType::Currency:
        return u"r8"_s;
    case FieldType::Boolean:
        return u"boolean"_s;
    case FieldType::Date:
        return u"date"_s;
    case FieldType::Time:
        return u"time"_s;
    case FieldType::DateTime:
        return u"dateTime"_s;
    case FieldType::Memo:
    case FieldType::Blob:
        return u"bin.hex"_s;
    }
    return QString();
}

/// Writes the XML data packet: the field definitions and, when the set is open, its rows in the current
/// order. A null value leaves its attribute out. A record being edited is not part of the packet.
QByteArray TClientDataSet::xmlData() const
{
    std::string out;
    out.reserve(256 + size_t(d->rowCount()) * (16 + d->columns.size() * 12));
    out.append(R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)");
    std::vector<std::string> attributeHeads;
    for (const Column& column : d->columns) {
        appendFieldElement(out, column.def);
        std::string head(" ");
        appendEscaped(head, rowAttributeName(column.def.name));
        head.append("=\"");
        attributeHeads.push_back(std::move(head));
    }
    out.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");
    if (d->active) {
        for (const int row : d->view()) {
            out.append("<ROW");
            for (size_t f = 0; f < d->columns.size(); ++f) {
                const Column& column = d->columns[f];
                if (column.isNull(row)) {
                    continue;
                }
                out.append(attributeHeads[f]);
                appendXmlValue(out, column, row);
                out.push_back('"');
            }
            out.append("/>");
        }
    }
    out.append("</ROWDATA></DATAPACKET>");
    return QByteArray(out.data(), qsizetype(out.size()));
}

/// Replaces fields and rows from an XML data packet (UTF-8, or GBK when the bytes say so) and opens the
/// set on its first row. The index is dropped.
/// @param error receives the fault of a malformed packet; the set then stays as it was
bool TClientDataSet::setXmlData(const QByteArray& packet, QString* error)
{
    auto fresh = std::make_unique<Table>();
    if (!XmlPacketReader::read(packet, fresh.get(), error)) {
        return false;
    }
    fresh->active = true;
    fresh->state = State::Browse;
    fresh->eof = fresh->natural.empty();
    d = std::move(fresh);
    return true;
}

// =================================================================================================
// Binary packet
// =================================================================================================
//
// Layout (little-endian): "KDSP", u16 version, u16 0, u32 field count, per field (u8 type, u32 size,
// u32 name bytes, UTF-8 name), u32 row count, then per field: a null bitmap of the rows (bit set = null)
// followed by the non-null values in row order: i64 for integers, dates (Julian day), times (ms of day)
// and date-times (ms from Julian day 0); u8 for booleans; f64 for floats; u32 units + UTF-16 for text;
// u32 length + bytes for blobs.

namespace
{

constexpr char kBinaryMagic[4] = {'K', 'D', 'S', 'P'};

// Writes little-endian values into a buffer sized beforehand.
struct PacketWriter {
    char* p;

    template <typename T> void put(T value)
    {
        qToLittleEndian(value, p);
        p += sizeof(T);
    }
    void bytes(const void* data, size_t size)
    {
        if (size > 0) {
            std::memcpy(p, data, size);
        }
        p += size;
    }
};
constexpr quint16 kBinaryVersion = 1;
constexpr int kFieldTypeCount = int(FieldType::Blob) + 1;

} // namespace

namespace
{

// Writes little-endian values through a buffer of its own, handing full pieces to a sink; or straight into
// a buffer that holds the whole packet.
class StreamPacketWriter
{
public:
    /// @param size the packet's size: a small packet needs no larger buffer
    StreamPacketWriter(const std::function<bool(QByteArrayView)>& sink, qint64 size)
        : m_sink(&sink)
        , m_capacity(qsizetype(qBound<qint64>(64, size, kPieceBytes)))
        , m_buffer(m_capacity, Qt::Uninitialized)
        , m_data(m_buffer.data())
    {
    }
    /// Writes into @p packet, which has exactly the packet's size.
    explicit StreamPacketWriter(QByteArray& packet)
        : m_sink(nullptr)
        , m_capacity(qMax<qsizetype>(packet.size(), 64))
        , m_data(packet.data())
    {
    }

    bool ok() const
    {
        return m_ok;
    }
    template <typename T> void put(T value)
    {
        room(sizeof(T));
        qToLittleEndian(value, m_data + m_used);
        m_used += qsizetype(sizeof(T));
    }
    void bytes(const char* data, qsizetype size)
    {
        while (size > 0) {
            room(1);
            const qsizetype take = qMin(size, m_capacity - m_used);
            std::memcpy(m_data + m_used, data, size_t(take));
            m_used += take;
            data += take;
            size -= take;
        }
    }
    void units(const char16_t* data, qsizetype count)
    {
        while (count > 0) {
            room(2);
            const qsizetype take = qMin(count, (m_capacity - m_used) / 2);
            qToLittleEndian<char16_t>(data, take, m_data + m_used);
            m_used += take * 2;
            data += take;
            count -= take;
        }
    }
    /// A zeroed area of @p size bytes (at most capacity()) to fill in place.
    char* area(qsizetype size)
    {
        room(size);
        char* at = m_data + m_used;
        std::memset(at, 0, size_t(size));
        m_used += size;
        return at;
    }
    bool flush()
    {
        if (!m_sink) {
            return true; // the whole packet is in place
        }
        if (m_used > 0 && m_ok) {
            m_ok = (*m_sink)(QByteArrayView(m_data, m_used));
        }
        m_used = 0;
        return m_ok;
    }

    /// @return the most bytes area() may take at once.
    qsizetype capacity() const
    {
        return m_capacity;
    }

    static constexpr qsizetype kPieceBytes = 256 * 1024;

private:
    void room(qsizetype size)
    {
        if (m_capacity - m_used < size) {
            Q_ASSERT(m_sink);
            flush();
        }
    }

    const std::function<bool(QByteArrayView)>* m_sink;
    const qsizetype m_capacity;
    QByteArray m_buffer;
    char* m_data;
    qsizetype m_used = 0;
    bool m_ok = true;
};

} // namespace

namespace
{
bool writePacketTo(const Table& table, StreamPacketWriter& w);
} // namespace

/// @return the size in bytes of the packet data() writes.
qint64 TClientDataSet::packetSize() const
{
    const auto& rows = d->view();
    const quint32 rowCount = d->active ? quint32(rows.size()) : 0;
    const qint64 bitmapBytes = (qint64(rowCount) + 7) / 8;
    qint64 size = 16;
    for (const Column& column : d->columns) {
        size += 9 + column.def.name.toUtf8().size() + bitmapBytes;
        for (quint32 i = 0; i < rowCount; ++i) {
            const auto r = size_t(rows[i]);
            if (column.nulls[r]) {
                continue;
            }
            switch (column.kind) {
            case Kind::Int:
                size += column.def.type == FieldType::Boolean ? 1 : 8;
                break;
            case Kind::Real:
                size += 8;
                break;
            case Kind::Text:
                size += 4 + qint64(column.lengths[r]) * 2;
                break;
            case Kind::Bytes:
                size += 4 + column.blobs[r].size();
                break;
            }
        }
    }
    return size;
}

/// Writes the compact binary packet: fields and, when the set is open, its rows in the current order.
QByteArray TClientDataSet::data() const
{
    QByteArray packet(qsizetype(packetSize()), Qt::Uninitialized);
    StreamPacketWriter w(packet);
    writePacketTo(*d, w);
    return packet;
}

/// Hands the packet data() returns to @p sink piece by piece, without holding it whole.
/// @return false as soon as @p sink does
bool TClientDataSet::writePacket(const std::function<bool(QByteArrayView)>& sink) const
{
    StreamPacketWriter w(sink, packetSize());
    return writePacketTo(*d, w);
}

namespace
{

bool writePacketTo(const Table& table, StreamPacketWriter& w)
{
    const auto& rows = table.view();
    const quint32 rowCount = table.active ? quint32(rows.size()) : 0;
    w.bytes(kBinaryMagic, 4);
    w.put<quint16>(kBinaryVersion);
    w.put<quint16>(0);
    w.put<quint32>(quint32(table.columns.size()));
    for (const Column& column : table.columns) {
        const QByteArray name = column.def.name.toUtf8();
        w.put<quint8>(quint8(column.def.type));
        w.put<quint32>(quint32(column.def.size));
        w.put<quint32>(quint32(name.size()));
        w.bytes(name.constData(), name.size());
    }
    w.put<quint32>(rowCount);
    for (const Column& column : table.columns) {
        // The null bitmap, a piece at a time.
        const auto rowsAtOnce = quint32(w.capacity()) * 8;
        for (quint32 first = 0; first < rowCount; first += rowsAtOnce) {
            const quint32 last = qMin(rowCount, first + rowsAtOnce);
            char* bitmap = w.area(qsizetype((last - first + 7) / 8));
            for (quint32 i = first; i < last; ++i) {
                if (column.nulls[size_t(rows[i])]) {
                    const quint32 bit = i - first;
                    bitmap[bit / 8] = char(bitmap[bit / 8] | (1 << (bit % 8)));
                }
            }
        }
        for (quint32 i = 0; i < rowCount; ++i) {
            const auto r = size_t(rows[i]);
            if (column.nulls[r]) {
                continue;
            }
            switch (column.kind) {
            case Kind::Int:
                if (column.def.type == FieldType::Boolean) {
                    w.put<quint8>(column.ints[r] != 0 ? 1 : 0);
                } else {
                    w.put<qint64>(column.ints[r]);
                }
                break;
            case Kind::Real: {
                quint64 bits = 0;
                std::memcpy(&bits, &column.reals[r], sizeof bits);
                w.put<quint64>(bits);
                break;
            }
            case Kind::Text: {
                const quint32 units = column.lengths[r];
                w.put<quint32>(units);
                w.units(column.arena.data() + column.ints[r], qsizetype(units));
                break;
            }
            case Kind::Bytes:
                w.put<quint32>(quint32(column.blobs[r].size()));
                w.bytes(column.blobs[r].constData(), column.blobs[r].size());
                break;
            }
        }
        if (!w.ok()) {
            return false;
        }
    }
    return w.flush();
}

} // namespace

/// Replaces fields and rows from a binary packet and opens the set on its first row. The index is dropped.
/// @param error receives the fault of a damaged or foreign packet; the set then stays as it was
bool TClientDataSet::setData(const QByteArray& packet, QString* error)
{
    ByteReader r(packet);
    const auto bad = [&](const QString& what) {
        return setError(error, u"Invalid binary data packet: %1"_s.arg(what));
    };
    const char* magic = r.take(4);
    if (!magic || std::memcmp(magic, kBinaryMagic, 4) != 0) {
        return bad(u"wrong header"_s);
    }
    quint16 version = 0;
    quint16 reserved = 0;
    if (!r.get(&version) || !r.get(&reserved)) {
        return bad(u"truncated header"_s);
    }
    if (version != kBinaryVersion) {
        return bad(u"unsupported version %1"_s.arg(version));
    }
    quint32 fieldCount = 0;
    if (!r.get(&fieldCount) || qint64(fieldCount) * 9 > r.remaining()) {
        return bad(u"field count out of range"_s);
    }
    auto fresh = std::make_unique<Table>();
    for (quint32 f = 0; f < fieldCount; ++f) {
        quint8 type = 0;
        quint32 size = 0;
        QByteArray name;
        if (!r.get(&type) || !r.get(&size) || !r.getBlock(&name)) {
            return bad(u"truncated field list"_s);
        }
        if (type >= kFieldTypeCount || size > 0x7FFFFFFF || name.isEmpty()) {
            return bad(u"bad definition of field %1"_s.arg(f + 1));
        }
        const FieldDef def {QString::fromUtf8(name), FieldType(type), int(size)};
        for (const Column& column : fresh->columns) {
            if (column.def.name.compare(def.name, Qt::CaseInsensitive) == 0) {
                return bad(u"duplicate field name '%1'"_s.arg(def.name));
            }
        }
        fresh->columns.emplace_back(def);
    }
    quint32 rowCount = 0;
    if (!r.get(&rowCount)) {
        return bad(u"truncated row count"_s);
    }
    const qint64 bitmapSize = (qint64(rowCount) + 7) / 8;
    if (rowCount > 0x7FFFFFFF || bitmapSize * qint64(fieldCount) > r.remaining()) {
        return bad(u"row count out of range"_s);
    }
    for (Column& column : fresh->columns) {
        column.reserve(qsizetype(rowCount));
    }
    for (quint32 i = 0; i < rowCount; ++i) {
        fresh->addStoredRow();
    }
    for (Column& column : fresh->columns) {
        const char* bitmap = r.take(qsizetype(bitmapSize));
        if (!bitmap) {
            return bad(u"truncated rows"_s);
        }
        for (quint32 i = 0; i < rowCount; ++i) {
            if (bitmap[i / 8] & (1 << (i % 8))) {
                continue;
            }
            const int row = int(i);
            bool ok = true;
            switch (column.kind) {
            case Kind::Int:
                if (column.def.type == FieldType::Boolean) {
                    quint8 flag = 0;
                    ok = r.get(&flag);
                    column.setInt(row, flag != 0 ? 1 : 0);
                } else {
                    qint64 number = 0;
                    ok = r.get(&number);
                    column.setInt(row, number);
                }
                break;
            case Kind::Real: {
                quint64 bits = 0;
                ok = r.get(&bits);
                double real = 0;
                std::memcpy(&real, &bits, sizeof real);
                column.setReal(row, real);
                break;
            }
            case Kind::Text: {
                quint32 units = 0;
                ok = r.get(&units) && units <= quint32(r.remaining() / 2);
                const char* chars = ok ? r.take(qsizetype(units) * 2) : nullptr;
                ok = ok && chars;
                if (ok) {
                    column.garbage += column.lengths[size_t(row)];
                    column.ints[size_t(row)] = qint64(column.arena.size());
                    column.lengths[size_t(row)] = units;
                    if (units > 0) {
                        const size_t at = column.arena.size();
                        column.arena.resize(at + units);
                        qFromLittleEndian<char16_t>(chars, qsizetype(units), column.arena.data() + at);
                    }
                    column.nulls[size_t(row)] = false;
                }
                break;
            }
            case Kind::Bytes: {
                QByteArray bytes;
                ok = r.getBlock(&bytes);
                if (ok) {
                    column.setBytes(row, bytes);
                }
                break;
            }
            }
            if (!ok) {
                return bad(u"truncated value of field '%1' in row %2"_s.arg(column.def.name).arg(i + 1));
            }
        }
    }
    if (r.remaining() != 0) {
        return bad(u"%1 bytes after the last row"_s.arg(r.remaining()));
    }
    fresh->natural.resize(rowCount);
    for (quint32 i = 0; i < rowCount; ++i) {
        fresh->natural[i] = int(i);
    }
    fresh->active = true;
    fresh->state = State::Browse;
    fresh->eof = rowCount == 0;
    d = std::move(fresh);
    return true;
}

/// Loads either packet form: the binary one by its header, the XML one by its leading "<".
/// @param error receives the reason when the packet is of neither form or malformed
bool TClientDataSet::loadPacket(const QByteArray& packet, QString* error)
{
    if (packet.startsWith(QByteArrayView(kBinaryMagic, 4))) {
        return setData(packet, error);
    }
    qsizetype i = packet.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < packet.size() && quint8(packet.at(i)) <= ' ') {
        ++i;
    }
    if (i < packet.size() && packet.at(i) == '<') {
        return setXmlData(packet, error);
    }
    return setError(error, packet.isEmpty() ? u"Empty data packet"_s : u"Unknown data packet format"_s);
}
