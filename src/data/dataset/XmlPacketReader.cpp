/*
 * Parses a data packet written as XML into a DataSetStorage::Table. read decodes the bytes to
 * text, then a small pull parser moves a UTF-16 pointer from tag to tag. readTag fills a shared
 * attribute list that the next readTag clears, so each step uses a tag's attributes before reading
 * on. readPacket walks DATAPACKET, where METADATA must come before ROWDATA; readFields creates the
 * columns and name lookups that readRow and storeValue use to turn each attribute into a typed
 * cell. The first failure is recorded with its line, and every caller returns false up the chain.
 */
#include "data/dataset/XmlPacketReader.h"

#include "platform/text/TextUtils.h"

#include <QDate>
#include <QTime>
#include <charconv>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace DataSetStorage
{

namespace
{

QString decodePacketText(const QByteArray& packet)
{
    // An encoding named in the declaration wins; otherwise UTF-8, or GBK when the bytes are not UTF-8.
    const QByteArray head = packet.left(200).toLower();
    const qsizetype declEnd = head.indexOf("?>");
    const qsizetype encoding = head.indexOf("encoding=");
    // Only the first 200 bytes are searched, lowercased, and encoding= counts only inside the
    // declaration, before its ?> when one is present.
    if (head.contains("<?xml") && encoding >= 0 && (declEnd < 0 || encoding < declEnd)) {
        // Skips the nine characters of encoding= and the opening quote, so encoding="GB2312"
        // yields a name starting gb2312, and any name starting gb selects GBK.
        const QByteArray name = head.mid(encoding + 10, 8);
        if (name.startsWith("gb")) {
            return Text::fromGbk(packet);
        }
    }
    return Text::decode(packet);
}

// A decimal number, blanks around and a leading "+" allowed; nothing else.
template <typename T> bool parseNumber(QStringView text, T* value)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // std::from_chars takes no leading plus, so it is skipped here; the parse must then use up
    // every remaining character, and empty or blank text fails.
    if (begin < end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *value);
    return begin < end && result.ec == std::errc() && result.ptr == end;
}

// Reads count decimal digits starting at at; returns -1 when they run past the end or any is not a
// digit, which makes the QDate or QTime built from it invalid.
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
    // The dashed or slashed form is reduced to eight digits by dropping the characters at
    // positions 4 and 7.
    if (text.size() == 10 && (text.at(4) == u'-' || text.at(4) == u'/')) {
        compact = text.first(4) + text.sliced(5, 2) + text.sliced(8, 2);
        text = compact;
    }
    if (text.size() != 8) {
        return false;
    }
    // QDate checks the calendar, so month 13 or day 31 of a 30-day month is rejected, as is a -1
    // from digitsAt.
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
    // Milliseconds are padded on the right to three digits: 12:30:05.5 gives fraction 5,
    // multiplied by 10 twice to 500 ms; 12:30:05123 gives 123.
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

} // namespace

/// Reads an XML data packet into @p target, which must be empty.
/// @param error receives the fault of a malformed packet
/// @return false when the packet is malformed; @p target is then to be thrown away
bool XmlPacketReader::read(const QByteArray& packet, Table* target, QString* error)
{
    // Decoding happens once up front; the parser then works only on the resulting QString.
    const QString text = decodePacketText(packet);
    XmlPacketReader reader(text);
    return reader.readPacket(target, error);
}

XmlPacketReader::XmlPacketReader(const QString& text)
    : m_text(text)
    , m_p(QStringView(text).utf16())
    , m_end(QStringView(text).utf16() + text.size())
{
}

bool XmlPacketReader::failAt(const QString& message)
{
    // Only the first message is kept, because callers unwinding from an error may call failAt
    // again; the line is one plus the newlines before the current position. It returns false so
    // callers can return its result.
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
    // Compares an ASCII literal unit by unit with the text at the current position, without moving
    // it.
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
    // Every unit up to and including space counts as blank, control characters included.
    while (m_p < m_end && *m_p <= u' ') {
        ++m_p;
    }
}

bool XmlPacketReader::skipToTag()
{
    for (;;) {
        // A data packet has no character data: anything but blanks between tags is damage.
        while (m_p < m_end && *m_p != u'<') {
            // A byte order mark is let through as well as blanks.
            if (*m_p > u' ' && *m_p != u'\uFEFF') {
                return failAt(u"unexpected text"_s);
            }
            ++m_p;
        }
        if (atEnd()) {
            return failAt(u"unexpected end of the packet"_s);
        }
        const char* close = nullptr;
        // Declarations, comments and other <! constructs are skipped whole, up to their closing
        // sequence, searched from just after the two-character opener; on a real element the loop
        // returns with the position on its <.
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
    // Each call clears the attribute list; attributes are views into the packet text and hold only
    // until the next readTag.
    ++m_p; // '<'
    *tag = Tag();
    m_attributes.clear();
    // A leading slash marks an end tag, which may carry no attributes and may not be self-closing.
    if (m_p < m_end && *m_p == u'/') {
        ++m_p;
        tag->isEnd = true;
    }
    const char16_t* nameStart = m_p;
    // The tag name runs up to a blank, > or /.
    while (m_p<m_end&& * m_p> u' ' && *m_p != u'>' && *m_p != u'/') {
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
        while (m_p<m_end&& * m_p> u' ' && *m_p != u'=' && *m_p != u'>') {
            ++m_p;
        }
        attribute.name = QStringView(attrStart, m_p - attrStart);
        skipBlanks();
        // An attribute needs = and a quoted value, so <ROW a> or a=1 fails the packet.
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
        while (
            m_p < m_end && (*m_p != quote || (m_p + 1 < m_end && m_p[1] > u' ' && m_p[1] != u'/' && m_p[1] != u'>'))) {
            // Noting whether & occurs lets attributeValue return the raw view without building a
            // copy.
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
    // Counts nesting to reach the matching end tag, and self-closing tags leave the depth as it
    // is. For <A><B/><C></C></A> after <A>, the depth stays 1 at <B/>, rises to 2 at <C>, then
    // falls to 0. End tag names are not compared.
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
    // Decoded values share one buffer, so the returned view is overwritten by the next call that
    // decodes an entity; callers copy it before decoding another.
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
        // A reference counts only with a semicolon at most ten units after the &, so at most nine
        // name characters; without one the entity is empty and matches nothing.
        const qsizetype semicolon = value.indexOf(u';', i + 1);
        const QStringView entity =
            semicolon > i && semicolon - i <= 10 ? value.sliced(i + 1, semicolon - i - 1) : QStringView();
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
            // &#65; and &#x41; both give code point 65; values above U+10FFFF or in the surrogate
            // range are not replaced.
            const uint cp = (entity.at(1) == u'x' || entity.at(1) == u'X') ? entity.sliced(2).toUInt(&ok, 16)
                                                                           : entity.sliced(1).toUInt(&ok, 10);
            if (ok && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                const char32_t code = cp;
                replacement = QString::fromUcs4(&code, 1);
            }
        }
        // An unknown or malformed reference keeps only the &, and scanning resumes at the next
        // character, so the rest is copied as written.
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

const XmlPacketReader::Attribute* XmlPacketReader::findAttribute(const char* name) const
{
    // Case-insensitive linear search; with a repeated attribute the first one wins.
    for (const Attribute& attribute : m_attributes) {
        if (attribute.name.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) {
            return &attribute;
        }
    }
    return nullptr;
}

template <typename Handler> bool XmlPacketReader::readChildren(const Tag& parent, Handler handle)
{
    // Calls the handler for each child start tag and returns at the first end tag, which is the
    // parent's own because each handler consumes its child's whole subtree.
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

bool XmlPacketReader::readPacket(Table* target, QString* error)
{
    m_data = target;
    Tag tag;
    bool ok = readTag(&tag);
    // The first element must be a DATAPACKET start tag.
    if (ok && (tag.isEnd || tag.name.compare(u"DATAPACKET", Qt::CaseInsensitive) != 0)) {
        ok = failAt(u"DATAPACKET element missing"_s);
    }
    bool haveMetadata = false;
    ok = ok && readChildren(tag, [&](const Tag& child) {
        // Only the first METADATA is read, and a later one is skipped like any unknown element;
        // ROWDATA is refused until METADATA has defined the fields.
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
    // On failure the first recorded message is handed to error.
    return ok || setError(error, m_error);
}

bool XmlPacketReader::readMetadata(const Tag& metadata)
{
    return readChildren(metadata, [this](const Tag& child) {
        // m_haveFields is set by readFields, so only the first FIELDS element defines columns.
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
        // Only FIELD elements belong here: skipping another would drop a field unnoticed.
        if (child.name.compare(u"FIELD", Qt::CaseInsensitive) != 0) {
            return failAt(u"unexpected element <%1> in FIELDS"_s.arg(child.name));
        }
        // readField must run before skipSubtree, because reading nested tags replaces the FIELD's
        // attribute list.
        return readField() && skipSubtree(child);
    });
    if (!ok) {
        return false;
    }
    // Lookups are built once all fields exist. Each field is found by its name and by its row
    // attribute name, both exactly and case-folded, and m_rowNames keeps the row names in field
    // order for the fast path of fieldForAttribute.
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
    // Copied to a QString because a later attributeValue call may reuse the buffer the view points
    // into.
    const QString name = attributeValue(*nameAttribute).toString();
    if (!typeAttribute) {
        return failAt(u"field '%1' has no fieldtype"_s.arg(name));
    }
    const QString typeName = attributeValue(*typeAttribute).toString().toLower();
    const Attribute* subtypeAttribute = findAttribute("SUBTYPE");
    const QString subtype = subtypeAttribute ? attributeValue(*subtypeAttribute).toString().toLower() : QString();
    // A missing WIDTH leaves 0, which storeValue treats as no length limit.
    int width = 0;
    if (const Attribute* widthAttribute = findAttribute("WIDTH")) {
        bool ok = false;
        width = attributeValue(*widthAttribute).trimmed().toInt(&ok);
        if (!ok || width < 0) {
            return failAt(u"field '%1' has the invalid WIDTH '%2'"_s.arg(name, widthAttribute->value));
        }
    }
    FieldDef def {name, FieldType::String, 0};
    if (typeName == u"string") {
        def.size = width;
    } else if (typeName == u"string.uni") {
        // string.uni widths are halved into characters: WIDTH 40 gives a size of 20.
        def.type = FieldType::WideString;
        def.size = width / 2;
    } else if (typeName == u"i1" || typeName == u"ui1" || typeName == u"i2") {
        def.type = FieldType::SmallInt;
    } else if (typeName == u"ui2" || typeName == u"i4") {
        def.type = FieldType::Integer;
    } else if (typeName == u"ui4" || typeName == u"i8") {
        def.type = FieldType::LargeInt;
    } else if (typeName == u"r8" || typeName == u"r4" || typeName == u"fixed" || typeName == u"fixedfmt") {
        // Numeric types become Currency only with subtype money; bin.hex becomes a text Memo for
        // the text subtypes and a Blob otherwise.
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
    // Names are compared, ignoring case, with every field already read, so a duplicate fails the
    // packet.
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
        // Only ROW elements may appear in ROWDATA; any other fails the packet.
        if (child.name.compare(u"ROW", Qt::CaseInsensitive) != 0) {
            return failAt(u"unexpected element <%1> in ROWDATA"_s.arg(child.name));
        }
        return readRow(child);
    });
}

int XmlPacketReader::fieldForAttribute(QStringView name)
{
    // Attributes mostly come in field order: try the expected one first.
    const int count = int(m_rowNames.size());
    // When attributes come in field order, each one hits m_nextField and moves it on. A hit
    // through the hash also sets m_nextField to the following field, so attributes that resume
    // field order hit the fast path again.
    if (m_nextField < count && m_rowNames[size_t(m_nextField)] == name) {
        return m_nextField++;
    }
    // Exact name first, then the case-folded form; -1 means no field, and readRow ignores that
    // attribute.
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
    // m_rowCount numbers rows across every ROWDATA for error messages, starting at 1; m_nextField
    // restarts so the first attribute is tried against field 0.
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

bool XmlPacketReader::storeValue(int field, const Attribute& attribute, int row)
{
    Column& column = m_data->columns[size_t(field)];
    const QStringView value = attributeValue(attribute);
    bool ok = true;
    switch (column.def.type) {
    case FieldType::String:
    case FieldType::WideString: {
        const int size = column.def.size;
        // Same shortcut as for GBK widths: four bytes per unit at most. For WideString the size
        // counts UTF-16 units, so the length is compared directly; texts that still exceed it go
        // through fitText.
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
        // Memo and binary cells are base64, and any invalid character fails the value; Memo bytes
        // are decoded to text, Blob bytes stored as they are.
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
        ok = parseNumber(value, &number);
        if (ok && column.def.type != FieldType::LargeInt) {
            // SmallInt accepts -32768 to 32767 and Integer the signed 32-bit range; LargeInt
            // relies on from_chars, which fails on a qint64 overflow.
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
        // from_chars also parses inf and nan, which isfinite rejects.
        ok = parseNumber(value, &real) && std::isfinite(real);
        if (ok) {
            column.setReal(row, real);
        }
        break;
    }
    case FieldType::Boolean: {
        const QStringView trimmed = value.trimmed();
        // Accepts true or false in any case, 1 and 0, with blanks around; anything else fails.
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
            // Dates are stored as Julian day numbers, times as milliseconds since midnight.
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
        // Date and time split at the later of a T or a space; with neither, the value is a date at
        // midnight.
        const qsizetype split = qMax(trimmed.indexOf(u'T'), trimmed.indexOf(u' '));
        if (split < 0) {
            ok = parseXmlDate(trimmed, &date);
        } else {
            ok = parseXmlDate(trimmed.first(split), &date) && parseXmlTime(trimmed.sliced(split + 1), &time);
        }
        if (ok) {
            // Stored as milliseconds: the Julian day times kMsPerDay plus the time of day.
            column.setInt(row, date.toJulianDay() * kMsPerDay + time.msecsSinceStartOfDay());
        }
        break;
    }
    }
    if (!ok) {
        // The message cuts the value to 64 characters and names the field, its type and the
        // 1-based row number.
        return failAt(u"bad value '%1' for field '%2' (%3) in row %4"_s
                          .arg(value.left(64), column.def.name, TClientDataSet::packetTypeName(column.def.type))
                          .arg(m_rowCount));
    }
    return true;
}

} // namespace DataSetStorage
