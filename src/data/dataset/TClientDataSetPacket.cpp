// The two packet forms of TClientDataSet: the XML data packet and the compact binary packet.

#include "data/dataset/TClientDataSet.h"

#include "data/common/ByteStream.h"
#include "data/dataset/DataSetStorage.h"
#include "platform/text/TextUtils.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QtEndian>

#include <charconv>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;
using namespace DataSetStorage;

namespace {

// Characters that cannot stand in an attribute name of a ROW element are written as _xHHHH_.
QString rowAttributeName(const QString& fieldName)
{
    QString name;
    name.reserve(fieldName.size());
    for (const QChar ch : fieldName) {
        const char16_t c = ch.unicode();
        if (c <= 32 || c == u'=' || c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u'&') {
            name += u"_x%1_"_s.arg(int(c), 4, 16, QChar(u'0'));
        } else {
            name += ch;
        }
    }
    return name;
}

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

namespace {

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

// =================================================================================================
// XML packet: reading
// =================================================================================================

namespace {

QString decodePacketText(const QByteArray& packet)
{
    // An encoding named in the declaration wins; otherwise UTF-8, or GBK when the bytes are not UTF-8.
    const QByteArray head = packet.left(200).toLower();
    const qsizetype declEnd = head.indexOf("?>");
    const qsizetype encoding = head.indexOf("encoding=");
    if (head.contains("<?xml") && encoding >= 0 && (declEnd < 0 || encoding < declEnd)) {
        const QByteArray name = head.mid(encoding + 10, 8);
        if (name.startsWith("gb")) {
            return Text::fromGbk(packet);
        }
    }
    return Text::decode(packet);
}

struct Attribute
{
    QStringView name;
    QStringView value; ///< as written, entities not yet replaced
    bool hasEntity = false;
};

struct Tag
{
    QStringView name;
    bool isEnd = false;
    bool selfClosing = false;
};

// A small tolerant XML reader for data packets: entity references it does not know stay as written,
// and characters that strict XML forbids inside attribute values are taken as they are.
class XmlPacketReader
{
public:
    explicit XmlPacketReader(const QString& text)
        : m_text(text)
        , m_p(QStringView(text).utf16())
        , m_end(QStringView(text).utf16() + text.size())
    {
    }

    bool read(Table* target, QString* error);

private:
    bool failAt(const QString& message);
    bool atEnd() const
    {
        return m_p >= m_end;
    }
    bool startsWith(const char* literal) const;
    void skipBlanks();
    /// Skips text, comments, declarations and processing instructions up to the next element tag.
    bool skipToTag();
    bool readTag(Tag* tag);
    bool skipSubtree(const Tag& tag);
    /// Calls @p handle for each child element of @p parent, up to its end tag.
    template <typename Handler>
    bool readChildren(const Tag& parent, Handler handle);
    bool readMetadata(const Tag& tag);
    bool readFields(const Tag& tag);
    bool readField();
    bool readRowData(const Tag& tag);
    bool readRow(const Tag& tag);
    bool storeValue(int field, const Attribute& attribute, int row);
    QStringView attributeValue(const Attribute& attribute);
    const Attribute* findAttribute(const char* name) const;
    int fieldForAttribute(QStringView name);

    const QString& m_text;
    const char16_t* m_p;
    const char16_t* m_end;
    QString m_error;
    std::vector<Attribute> m_attributes;
    QString m_unescaped;
    Table* m_data = nullptr;
    std::vector<QString> m_rowNames; ///< per field: the attribute name in ROW elements
    QHash<QString, int> m_fieldByName;
    QHash<QString, int> m_fieldByFoldedName;
    int m_nextField = 0;
    int m_rowCount = 0;
    bool m_haveFields = false;
};

bool XmlPacketReader::failAt(const QString& message)
{
    if (m_error.isEmpty()) {
        const qsizetype offset = qMin<qsizetype>(m_p - QStringView(m_text).utf16(), m_text.size());
        const qsizetype line = QStringView(m_text).first(offset).count(u'\n') + 1;
        m_error = u"Invalid data packet (line %1): %2"_s.arg(line).arg(message);
    }
    return false;
}

bool XmlPacketReader::startsWith(const char* literal) const
{
    const auto length = qsizetype(std::strlen(literal));
    if (m_end - m_p < length) {
        return false;
    }
    for (qsizetype i = 0; i < length; ++i) {
        if (m_p[i] != char16_t(literal[i])) {
            return false;
        }
    }
    return true;
}

void XmlPacketReader::skipBlanks()
{
    while (m_p < m_end && *m_p <= u' ') {
        ++m_p;
    }
}

bool XmlPacketReader::skipToTag()
{
    for (;;) {
        while (m_p < m_end && *m_p != u'<') {
            ++m_p;
        }
        if (atEnd()) {
            return failAt(u"unexpected end of the packet"_s);
        }
        const char* close = nullptr;
        if (startsWith("<?")) {
            close = "?>";
        } else if (startsWith("<!--")) {
            close = "-->";
        } else if (startsWith("<!")) {
            close = ">";
        } else {
            return true;
        }
        const QStringView rest(m_p, m_end - m_p);
        const qsizetype at = rest.indexOf(QLatin1StringView(close), 2);
        if (at < 0) {
            return failAt(u"unterminated declaration or comment"_s);
        }
        m_p += at + qsizetype(std::strlen(close));
    }
}

bool XmlPacketReader::readTag(Tag* tag)
{
    if (!skipToTag()) {
        return false;
    }
    ++m_p; // '<'
    *tag = Tag();
    m_attributes.clear();
    if (m_p < m_end && *m_p == u'/') {
        ++m_p;
        tag->isEnd = true;
    }
    const char16_t* nameStart = m_p;
    while (m_p < m_end && *m_p > u' ' && *m_p != u'>' && *m_p != u'/') {
        ++m_p;
    }
    tag->name = QStringView(nameStart, m_p - nameStart);
    if (tag->name.isEmpty()) {
        return failAt(u"element without a name"_s);
    }
    for (;;) {
        skipBlanks();
        if (atEnd()) {
            return failAt(u"unterminated element <%1>"_s.arg(tag->name));
        }
        if (*m_p == u'>') {
            ++m_p;
            return true;
        }
        if (*m_p == u'/' && m_p + 1 < m_end && m_p[1] == u'>') {
            m_p += 2;
            tag->selfClosing = true;
            return !tag->isEnd || failAt(u"malformed end tag </%1>"_s.arg(tag->name));
        }
        if (tag->isEnd) {
            return failAt(u"malformed end tag </%1>"_s.arg(tag->name));
        }
        Attribute attribute;
        const char16_t* attrStart = m_p;
        while (m_p < m_end && *m_p > u' ' && *m_p != u'=' && *m_p != u'>') {
            ++m_p;
        }
        attribute.name = QStringView(attrStart, m_p - attrStart);
        skipBlanks();
        if (atEnd() || *m_p != u'=') {
            return failAt(u"attribute %1 of <%2> has no value"_s.arg(attribute.name, tag->name));
        }
        ++m_p;
        skipBlanks();
        if (atEnd() || (*m_p != u'"' && *m_p != u'\'')) {
            return failAt(u"value of attribute %1 is not quoted"_s.arg(attribute.name));
        }
        const char16_t quote = *m_p++;
        const char16_t* valueStart = m_p;
        // Writers that paste text into attributes leave inner quotes bare; in well-formed XML a closing
        // quote is always followed by a blank, "/" or ">", so any other quote belongs to the value.
        while (m_p < m_end
               && (*m_p != quote
                   || (m_p + 1 < m_end && m_p[1] > u' ' && m_p[1] != u'/' && m_p[1] != u'>'))) {
            attribute.hasEntity = attribute.hasEntity || *m_p == u'&';
            ++m_p;
        }
        if (atEnd()) {
            return failAt(u"unterminated value of attribute %1"_s.arg(attribute.name));
        }
        attribute.value = QStringView(valueStart, m_p - valueStart);
        ++m_p;
        m_attributes.push_back(attribute);
    }
}

bool XmlPacketReader::skipSubtree(const Tag& tag)
{
    if (tag.selfClosing) {
        return true;
    }
    int depth = 1;
    Tag inner;
    while (depth > 0) {
        if (!readTag(&inner)) {
            return false;
        }
        if (inner.isEnd) {
            --depth;
        } else if (!inner.selfClosing) {
            ++depth;
        }
    }
    return true;
}

// Replaces the five XML entities and character references; anything else after "&" stays as written.
QStringView XmlPacketReader::attributeValue(const Attribute& attribute)
{
    if (!attribute.hasEntity) {
        return attribute.value;
    }
    m_unescaped.clear();
    const QStringView value = attribute.value;
    qsizetype i = 0;
    while (i < value.size()) {
        const QChar ch = value.at(i);
        if (ch != u'&') {
            m_unescaped += ch;
            ++i;
            continue;
        }
        const qsizetype semicolon = value.indexOf(u';', i + 1);
        const QStringView entity = semicolon > i && semicolon - i <= 10 ? value.sliced(i + 1, semicolon - i - 1)
                                                                        : QStringView();
        QString replacement;
        if (entity == u"amp") {
            replacement = u"&"_s;
        } else if (entity == u"lt") {
            replacement = u"<"_s;
        } else if (entity == u"gt") {
            replacement = u">"_s;
        } else if (entity == u"quot") {
            replacement = u"\""_s;
        } else if (entity == u"apos") {
            replacement = u"'"_s;
        } else if (entity.startsWith(u'#') && entity.size() > 1) {
            bool ok = false;
            const uint cp = (entity.at(1) == u'x' || entity.at(1) == u'X') ? entity.sliced(2).toUInt(&ok, 16)
                                                                            : entity.sliced(1).toUInt(&ok, 10);
            if (ok && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                const char32_t code = cp;
                replacement = QString::fromUcs4(&code, 1);
            }
        }
        if (replacement.isNull()) {
            m_unescaped += ch;
            ++i;
        } else {
            m_unescaped += replacement;
            i = semicolon + 1;
        }
    }
    return m_unescaped;
}

const Attribute* XmlPacketReader::findAttribute(const char* name) const
{
    for (const Attribute& attribute : m_attributes) {
        if (attribute.name.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) {
            return &attribute;
        }
    }
    return nullptr;
}

template <typename Handler>
bool XmlPacketReader::readChildren(const Tag& parent, Handler handle)
{
    if (parent.selfClosing) {
        return true;
    }
    Tag tag;
    for (;;) {
        if (!readTag(&tag)) {
            return false;
        }
        if (tag.isEnd) {
            return true;
        }
        if (!handle(tag)) {
            return false;
        }
    }
}

bool XmlPacketReader::read(Table* target, QString* error)
{
    m_data = target;
    Tag tag;
    bool ok = readTag(&tag);
    if (ok && (tag.isEnd || tag.name.compare(u"DATAPACKET", Qt::CaseInsensitive) != 0)) {
        ok = failAt(u"DATAPACKET element missing"_s);
    }
    bool haveMetadata = false;
    ok = ok && readChildren(tag, [&](const Tag& child) {
        if (child.name.compare(u"METADATA", Qt::CaseInsensitive) == 0 && !haveMetadata) {
            haveMetadata = true;
            return readMetadata(child);
        }
        if (child.name.compare(u"ROWDATA", Qt::CaseInsensitive) == 0) {
            return haveMetadata ? readRowData(child) : failAt(u"ROWDATA before METADATA"_s);
        }
        return skipSubtree(child);
    });
    if (ok && !haveMetadata) {
        ok = failAt(u"METADATA element missing"_s);
    }
    if (ok && !m_haveFields) {
        ok = failAt(u"FIELDS element missing"_s);
    }
    return ok || setError(error, m_error);
}

bool XmlPacketReader::readMetadata(const Tag& metadata)
{
    return readChildren(metadata, [this](const Tag& child) {
        if (child.name.compare(u"FIELDS", Qt::CaseInsensitive) == 0 && !m_haveFields) {
            return readFields(child);
        }
        return skipSubtree(child);
    });
}

bool XmlPacketReader::readFields(const Tag& fields)
{
    m_haveFields = true;
    const bool ok = readChildren(fields, [this](const Tag& child) {
        if (child.name.compare(u"FIELD", Qt::CaseInsensitive) == 0) {
            return readField() && skipSubtree(child);
        }
        return skipSubtree(child);
    });
    if (!ok) {
        return false;
    }
    for (size_t f = 0; f < m_data->columns.size(); ++f) {
        const QString& name = m_data->columns[f].def.name;
        m_rowNames.push_back(rowAttributeName(name));
        m_fieldByName.insert(name, int(f));
        m_fieldByName.insert(m_rowNames.back(), int(f));
        m_fieldByFoldedName.insert(name.toCaseFolded(), int(f));
        m_fieldByFoldedName.insert(m_rowNames.back().toCaseFolded(), int(f));
    }
    return true;
}

bool XmlPacketReader::readField()
{
    const Attribute* nameAttribute = findAttribute("attrname");
    const Attribute* typeAttribute = findAttribute("fieldtype");
    if (!nameAttribute || nameAttribute->value.isEmpty()) {
        return failAt(u"FIELD without attrname"_s);
    }
    const QString name = attributeValue(*nameAttribute).toString();
    if (!typeAttribute) {
        return failAt(u"field '%1' has no fieldtype"_s.arg(name));
    }
    const QString typeName = attributeValue(*typeAttribute).toString().toLower();
    const Attribute* subtypeAttribute = findAttribute("SUBTYPE");
    const QString subtype = subtypeAttribute ? attributeValue(*subtypeAttribute).toString().toLower() : QString();
    int width = 0;
    if (const Attribute* widthAttribute = findAttribute("WIDTH")) {
        bool ok = false;
        width = attributeValue(*widthAttribute).trimmed().toInt(&ok);
        if (!ok || width < 0) {
            return failAt(u"field '%1' has the invalid WIDTH '%2'"_s.arg(name, widthAttribute->value));
        }
    }
    FieldDef def{name, FieldType::String, 0};
    if (typeName == u"string") {
        def.size = width;
    } else if (typeName == u"string.uni") {
        def.type = FieldType::WideString;
        def.size = width / 2;
    } else if (typeName == u"i1" || typeName == u"ui1" || typeName == u"i2") {
        def.type = FieldType::SmallInt;
    } else if (typeName == u"ui2" || typeName == u"i4") {
        def.type = FieldType::Integer;
    } else if (typeName == u"ui4" || typeName == u"i8") {
        def.type = FieldType::LargeInt;
    } else if (typeName == u"r8" || typeName == u"r4" || typeName == u"fixed" || typeName == u"fixedfmt") {
        def.type = subtype == u"money" ? FieldType::Currency : FieldType::Float;
    } else if (typeName == u"boolean") {
        def.type = FieldType::Boolean;
    } else if (typeName == u"date") {
        def.type = FieldType::Date;
    } else if (typeName == u"time") {
        def.type = FieldType::Time;
    } else if (typeName == u"datetime") {
        def.type = FieldType::DateTime;
    } else if (typeName == u"bin.hex") {
        const bool text = subtype == u"text" || subtype == u"widetext" || subtype == u"formatted";
        def.type = text ? FieldType::Memo : FieldType::Blob;
    } else {
        return failAt(u"field '%1' has the unknown fieldtype '%2'"_s.arg(name, typeAttribute->value));
    }
    for (const Column& column : m_data->columns) {
        if (column.def.name.compare(name, Qt::CaseInsensitive) == 0) {
            return failAt(u"duplicate field name '%1'"_s.arg(name));
        }
    }
    m_data->columns.emplace_back(def);
    return true;
}

bool XmlPacketReader::readRowData(const Tag& rowData)
{
    return readChildren(rowData, [this](const Tag& child) {
        return child.name.compare(u"ROW", Qt::CaseInsensitive) == 0 ? readRow(child) : skipSubtree(child);
    });
}

int XmlPacketReader::fieldForAttribute(QStringView name)
{
    // Attributes mostly come in field order: try the expected one first.
    const int count = int(m_rowNames.size());
    if (m_nextField < count && m_rowNames[size_t(m_nextField)] == name) {
        return m_nextField++;
    }
    const QString key = name.toString();
    int field = m_fieldByName.value(key, -1);
    if (field < 0) {
        // Field names ignore case, so an attribute written in another case still names its field.
        field = m_fieldByFoldedName.value(key.toCaseFolded(), -1);
    }
    if (field >= 0) {
        m_nextField = field + 1;
    }
    return field;
}

bool XmlPacketReader::readRow(const Tag& tag)
{
    // Store the values before a nested element (skipped) replaces the attribute list.
    const int row = m_data->addStoredRow();
    m_data->natural.push_back(row);
    ++m_rowCount;
    m_nextField = 0;
    for (const Attribute& attribute : m_attributes) {
        const int field = fieldForAttribute(attribute.name);
        if (field >= 0 && !storeValue(field, attribute, row)) {
            return false;
        }
    }
    return skipSubtree(tag);
}

bool parseXmlInt(QStringView text, qint64* value)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin < end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *value);
    return begin < end && result.ec == std::errc() && result.ptr == end;
}

bool parseXmlReal(QStringView text, double* value)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin < end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *value);
    return begin < end && result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

int digitsAt(QStringView text, qsizetype at, qsizetype count)
{
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "yyyymmdd", also "yyyy-mm-dd".
bool parseXmlDate(QStringView text, QDate* date)
{
    QString compact;
    if (text.size() == 10 && (text.at(4) == u'-' || text.at(4) == u'/')) {
        compact = text.first(4) + text.sliced(5, 2) + text.sliced(8, 2);
        text = compact;
    }
    if (text.size() != 8) {
        return false;
    }
    const QDate parsed(digitsAt(text, 0, 4), digitsAt(text, 4, 2), digitsAt(text, 6, 2));
    if (!parsed.isValid()) {
        return false;
    }
    *date = parsed;
    return true;
}

// "hh:nn:ss" followed by up to three digits of milliseconds, with or without a dot.
bool parseXmlTime(QStringView text, QTime* time)
{
    if (text.size() < 8 || text.at(2) != u':' || text.at(5) != u':') {
        return false;
    }
    QStringView fraction = text.sliced(8);
    if (fraction.startsWith(u'.')) {
        fraction = fraction.sliced(1);
    }
    int ms = 0;
    if (!fraction.isEmpty()) {
        if (fraction.size() > 3 || (ms = digitsAt(fraction, 0, fraction.size())) < 0) {
            return false;
        }
        for (qsizetype k = fraction.size(); k < 3; ++k) {
            ms *= 10;
        }
    }
    const QTime parsed(digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), ms);
    if (!parsed.isValid()) {
        return false;
    }
    *time = parsed;
    return true;
}

bool XmlPacketReader::storeValue(int field, const Attribute& attribute, int row)
{
    Column& column = m_data->columns[size_t(field)];
    const QStringView value = attributeValue(attribute);
    bool ok = true;
    switch (column.def.type) {
    case FieldType::String:
    case FieldType::WideString: {
        const int size = column.def.size;
        const bool fits = size <= 0 || value.size() * 4 <= size
                || (column.def.type == FieldType::String ? Text::gbkLength(value) <= size : value.size() <= size);
        if (fits) {
            column.setText(row, value);
        } else {
            column.setText(row, fitText(column.def, value.toString()));
        }
        break;
    }
    case FieldType::Memo:
    case FieldType::Blob: {
        auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ok = bool(decoded);
        if (ok && column.def.type == FieldType::Memo) {
            column.setText(row, Text::decode(*decoded));
        } else if (ok) {
            column.setBytes(row, *decoded);
        }
        break;
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        qint64 number = 0;
        ok = parseXmlInt(value, &number);
        if (ok && column.def.type != FieldType::LargeInt) {
            const qint64 limit = column.def.type == FieldType::SmallInt ? 32767 : 2147483647;
            ok = number >= -limit - 1 && number <= limit;
        }
        if (ok) {
            column.setInt(row, number);
        }
        break;
    }
    case FieldType::Float:
    case FieldType::Currency: {
        double real = 0;
        ok = parseXmlReal(value, &real);
        if (ok) {
            column.setReal(row, real);
        }
        break;
    }
    case FieldType::Boolean: {
        const QStringView trimmed = value.trimmed();
        const bool isTrue = trimmed.compare(u"true", Qt::CaseInsensitive) == 0 || trimmed == u"1";
        ok = isTrue || trimmed.compare(u"false", Qt::CaseInsensitive) == 0 || trimmed == u"0";
        if (ok) {
            column.setInt(row, isTrue ? 1 : 0);
        }
        break;
    }
    case FieldType::Date: {
        QDate date;
        ok = parseXmlDate(value.trimmed(), &date);
        if (ok) {
            column.setInt(row, date.toJulianDay());
        }
        break;
    }
    case FieldType::Time: {
        QTime time;
        ok = parseXmlTime(value.trimmed(), &time);
        if (ok) {
            column.setInt(row, time.msecsSinceStartOfDay());
        }
        break;
    }
    case FieldType::DateTime: {
        const QStringView trimmed = value.trimmed();
        QDate date;
        QTime time(0, 0);
        const qsizetype split = qMax(trimmed.indexOf(u'T'), trimmed.indexOf(u' '));
        if (split < 0) {
            ok = parseXmlDate(trimmed, &date);
        } else {
            ok = parseXmlDate(trimmed.first(split), &date) && parseXmlTime(trimmed.sliced(split + 1), &time);
        }
        if (ok) {
            column.setInt(row, date.toJulianDay() * kMsPerDay + time.msecsSinceStartOfDay());
        }
        break;
    }
    }
    if (!ok) {
        return failAt(u"bad value '%1' for field '%2' (%3) in row %4"_s.arg(
            value.left(64), column.def.name, TClientDataSet::packetTypeName(column.def.type))
                          .arg(m_rowCount));
    }
    return true;
}

} // namespace

/// Replaces fields and rows from an XML data packet (UTF-8, or GBK when the bytes say so) and opens the
/// set on its first row. The index is dropped.
/// @param error receives the fault of a malformed packet; the set then stays as it was
bool TClientDataSet::setXmlData(const QByteArray& packet, QString* error)
{
    const QString text = decodePacketText(packet);
    auto fresh = std::make_unique<Table>();
    XmlPacketReader reader(text);
    if (!reader.read(fresh.get(), error)) {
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

namespace {

constexpr char kBinaryMagic[4] = {'K', 'D', 'S', 'P'};
constexpr quint16 kBinaryVersion = 1;
constexpr int kFieldTypeCount = int(FieldType::Blob) + 1;

} // namespace

/// Writes the compact binary packet: fields and, when the set is open, its rows in the current order.
QByteArray TClientDataSet::data() const
{
    ByteWriter w;
    const auto& rows = d->view();
    const quint32 rowCount = d->active ? quint32(rows.size()) : 0;
    w.buffer().reserve(64 + size_t(rowCount) * d->columns.size() * 10);
    w.putBytes(kBinaryMagic, 4);
    w.put<quint16>(kBinaryVersion);
    w.put<quint16>(0);
    w.put<quint32>(quint32(d->columns.size()));
    for (const Column& column : d->columns) {
        w.put<quint8>(quint8(column.def.type));
        w.put<quint32>(quint32(column.def.size));
        w.putBlock(column.def.name.toUtf8());
    }
    w.put<quint32>(rowCount);
    for (const Column& column : d->columns) {
        std::string bitmap((rowCount + 7) / 8, '\0');
        for (quint32 i = 0; i < rowCount; ++i) {
            if (column.isNull(rows[i])) {
                bitmap[i / 8] = char(bitmap[i / 8] | (1 << (i % 8)));
            }
        }
        w.putBytes(bitmap.data(), bitmap.size());
        for (quint32 i = 0; i < rowCount; ++i) {
            const int row = rows[i];
            if (column.isNull(row)) {
                continue;
            }
            const auto r = size_t(row);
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
                const QStringView text = column.textView(row);
                w.put<quint32>(quint32(text.size()));
                std::string& out = w.buffer();
                const size_t at = out.size();
                out.resize(at + size_t(text.size()) * 2);
                qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data() + at);
                break;
            }
            case Kind::Bytes: {
                w.putBlock(column.blobs[r]);
                break;
            }
            }
        }
    }
    return w.toByteArray();
}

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
        const FieldDef def{QString::fromUtf8(name), FieldType(type), int(size)};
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
                    const size_t at = column.arena.size();
                    column.arena.resize(at + units);
                    qFromLittleEndian<char16_t>(chars, qsizetype(units), column.arena.data() + at);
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
