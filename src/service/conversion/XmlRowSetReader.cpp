/*
 * Reads an XML row set that arrives in pieces and builds its records through m_builder. feed
 * splits the text into lines (at LF, and between ">" and "<" under SplitBetweenTags) and handles
 * each as "<ROW>", "</ROW>" or "<NAME>value</NAME>". A line running across pieces waits in
 * m_pending; past kLongLineChars, compactLongLine checks and drops the value text it has read,
 * keeping only what the field can hold, and finishLongLine completes it. Faults come in three
 * kinds, each keeping its first text: packet faults, structure faults and stop faults (cell limit,
 * memory budget). finish must follow the last feed before load hands the records to a data set.
 */
#include "service/conversion/XmlRowSetReader.h"

#include "platform/text/TextUtils.h"

using namespace Qt::StringLiterals;

namespace
{

// Every code unit up to U+0020 counts, controls such as NUL included.
bool isBlankOrControl(char16_t c)
{
    return c <= 0x20;
}

// Unlike QString::trimmed, this cuts exactly the units up to the blank and no other Unicode
// spaces.
QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isBlankOrControl(text[end - 1].unicode())) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Reads the code point at @p i (a surrogate pair as one); a lone surrogate is returned as it is.
char32_t codePointAt(QStringView text, qsizetype& i)
{
    // Advances @p i by one unit, or by two for a surrogate pair.
    const char16_t c = text[i++].unicode();
    if (QChar::isHighSurrogate(c) && i < text.size() && QChar::isLowSurrogate(text[i].unicode())) {
        return QChar::surrogateToUcs4(c, text[i++].unicode());
    }
    return c;
}

bool isXmlChar(char32_t c)
{
    // The XML 1.0 Char production: surrogates, U+FFFE, U+FFFF and most controls are refused.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(char32_t c)
{
    // The XML 1.0 NameStartChar ranges; isNameChar adds the characters that may only follow the
    // first.
    return c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') || (c >= 0xC0 && c <= 0xD6)
        || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
        || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
        || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
        || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStartChar(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7
        || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isXmlName(QStringView name)
{
    qsizetype i = 0;
    // An empty name is no XML name.
    if (name.isEmpty() || !isNameStartChar(codePointAt(name, i))) {
        return false;
    }
    while (i < name.size()) {
        if (!isNameChar(codePointAt(name, i))) {
            return false;
        }
    }
    return true;
}

// The character that an entity or character reference stands for (the text between "&" and ";"), or 0.
char32_t referencedChar(QStringView entity)
{
    if (entity == u"amp") {
        return u'&';
    }
    if (entity == u"lt") {
        return u'<';
    }
    if (entity == u"gt") {
        return u'>';
    }
    if (entity == u"quot") {
        return u'"';
    }
    if (entity == u"apos") {
        return u'\'';
    }
    // Only "#" followed by decimal digits or "#x" followed by hex digits remains; "#X41" is
    // refused, because its "X" fails the digit check below.
    if (entity.size() < 2 || entity[0] != u'#') {
        return 0;
    }
    const bool hex = entity[1] == u'x';
    const QStringView digits = entity.sliced(hex ? 2 : 1);
    // Eight digits still fit a uint, so toUInt cannot overflow; isXmlChar then refuses anything
    // above U+10FFFF.
    if (digits.isEmpty() || digits.size() > 8) {
        return 0;
    }
    bool ok = false;
    const uint code = digits.toUInt(&ok, hex ? 16 : 10);
    // toUInt takes a sign and blanks: only plain digits form a reference.
    for (const QChar ch : digits) {
        const char16_t u = ch.unicode();
        if (!((u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))))) {
            return 0;
        }
    }
    // 0 serves as "no reference" because U+0000 is never an XML character. For example "#x41" and
    // "#65" both give 'A'.
    return ok && isXmlChar(code) ? char32_t(code) : 0;
}

// Checks that @p raw may stand in an attribute value of the packet and, when @p out is given, appends its
// characters with the references replaced, until @p out holds @p keep of them.
// @return the fault, or an empty text
QString checkValue(QStringView raw, QString* out, qsizetype keep)
{
    // Checking always covers all of @p raw; @p keep only caps what is appended. copy appends the
    // plain run raw[copied, end), cut to the room left. For example "a&amp;b" appends "a&b".
    const char16_t* units = raw.utf16();
    qsizetype copied = 0; // raw[0, copied) is in out already
    auto copy = [&](qsizetype end) {
        if (out && out->size() < keep) {
            out->append(raw.sliced(copied, qMin(end - copied, keep - out->size())));
        }
        copied = end;
    };
    qsizetype i = 0;
    while (i < raw.size()) {
        // Most characters need no look.
        const char16_t u = units[i];
        // Units from U+D800 up (surrogates and the private and special ranges) take the slow path,
        // which pairs surrogates and refuses U+FFFE and U+FFFF.
        if (u >= 0x20 && u < 0xD800 && u != u'<' && u != u'&') {
            ++i;
            continue;
        }
        const qsizetype at = i;
        const char32_t c = codePointAt(raw, i);
        if (c == u'<') {
            return u"a value holds a raw '<'"_s;
        }
        if (!isXmlChar(c)) {
            return u"a value holds the character U+%1, which XML does not allow"_s.arg(
                uint(c), 4, 16, QLatin1Char('0'));
        }
        if (c != u'&') {
            continue;
        }
        const qsizetype semicolon = raw.indexOf(u';', at + 1);
        // The ";" must lie at most 12 units after "&", so the reference text is at most 11 units,
        // enough for "#x" and eight hex digits.
        const char32_t referenced =
            semicolon > at && semicolon - at <= 12 ? referencedChar(raw.sliced(at + 1, semicolon - at - 1)) : 0;
        if (referenced == 0) {
            return u"a value holds an '&' that starts no entity or character reference"_s;
        }
        copy(at);
        if (out && out->size() < keep) {
            out->append(QString::fromUcs4(&referenced, 1));
        }
        // copied jumps past the ";" so that the reference's own text is never copied.
        i = semicolon + 1;
        copied = i;
    }
    copy(raw.size());
    return QString();
}

} // namespace

// @p charge may be null; chargeMemory then charges nothing.
XmlRowSetReader::XmlRowSetReader(qint64 maxCells, int fieldWidth, LineEnds lineEnds, ConversionBudget::Charge* charge)
    : m_maxCells(maxCells)
    , m_fieldWidth(fieldWidth)
    , m_lineEnds(lineEnds)
    , m_charge(charge)
{
}

void XmlRowSetReader::feed(QStringView text)
{
    // Empty pieces change nothing, not even m_sawText.
    if (text.isEmpty()) {
        return;
    }
    m_sawText = true;
    if (stopped()) {
        return;
    }
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const char16_t* start = p;
    const bool splitTags = m_lineEnds == SplitBetweenTags;
    // A ">" that ended the previous piece waited there; a piece opening with "<" now ends that
    // line.
    if (splitTags && !m_pending.isEmpty() && m_pending.back() == u'>' && *p == u'<') {
        endPendingLine();
    }
    // A line ends at LF, and between ">" and "<"; a ">" at the end of the piece waits for the next one.
    while (p < end) {
        const char16_t c = *p;
        if (c == u'\n') {
            emitLine(start, p);
            start = ++p;
        } else if (splitTags && c == u'>' && p + 1 < end && p[1] == u'<') {
            emitLine(start, p + 1);
            start = ++p;
        } else {
            ++p;
        }
        if (stopped()) {
            return;
        }
    }
    // The piece's tail without a line end waits for the next piece; once it grows past
    // kLongLineChars it is compacted.
    m_pending.append(QStringView(start, end - start));
    if (m_pending.size() > kLongLineChars) {
        compactLongLine();
    }
}

void XmlRowSetReader::finish()
{
    // A second call does nothing, so faults and charges are not repeated.
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (!stopped()) {
        endPendingLine();
    }
    m_pending = QString();
    if (m_records > 0 && m_names == 0) {
        // For example "<ROW>" followed by "</ROW>" with nothing between yields a record but no
        // field.
        failPacket(u"records without fields"_s);
    }
    if (!m_sawTag) {
        failStructure(u"没有XML元素"_s);
    } else if (m_openRowLine > 0) {
        failStructure(u"第%1行的<ROW>没有</ROW>"_s.arg(m_openRowLine));
    }
    chargeMemory();
}

void XmlRowSetReader::emitLine(const char16_t* begin, const char16_t* end)
{
    // With nothing pending, the line is handled in place in the piece, without copying.
    if (m_pending.isEmpty() && !m_long.active) {
        processLine(QStringView(begin, end - begin));
        return;
    }
    m_pending.append(QStringView(begin, end - begin));
    endPendingLine();
}

QString XmlRowSetReader::errorString() const
{
    // A stop fault outranks a packet fault.
    return m_stopError.isEmpty() ? m_packetError : m_stopError;
}

QString XmlRowSetReader::structureError() const
{
    // Once reading stopped, the text read is incomplete, so its structure is not judged.
    return stopped() ? QString() : m_structureError;
}

void XmlRowSetReader::abort(const QString& message)
{
    // Only the first stop message is kept.
    if (m_stopError.isEmpty()) {
        m_stopError = message;
    }
}

qint64 XmlRowSetReader::memoryBytes() const
{
    return m_builder.memoryBytes() + qint64(m_attributeChars.capacity()) * 2 + m_pending.capacity() * 2;
}

void XmlRowSetReader::load(TClientDataSet& dataSet, std::shared_ptr<void> charge)
{
    m_builder.finish(dataSet, std::move(charge));
}

void XmlRowSetReader::failPacket(const QString& message)
{
    if (m_packetError.isEmpty()) {
        // m_lineNumber counts every processed line, skipped ones included, and a long line counts
        // once.
        m_packetError = u"Invalid data packet (line %1): %2"_s.arg(m_lineNumber).arg(message);
    }
}

void XmlRowSetReader::failStructure(const QString& message)
{
    if (m_structureError.isEmpty()) {
        m_structureError = u"数据集不是XML："_s + message;
    }
}

void XmlRowSetReader::checkClosingTag(QStringView line, qsizetype nameEnd, qsizetype closing)
{
    // The element's name ends at its first blank (attributes follow); a closing tag differing only in
    // letter case is taken, as the loader takes it.
    QStringView name = line.mid(1, nameEnd - 1);
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isBlankOrControl(name[i].unicode())) {
            name = name.first(i);
            break;
        }
    }
    const qsizetype end = line.indexOf(u'>', closing);
    const QStringView closingName = trimmed(line.mid(closing + 2, end < 0 ? -1 : end - closing - 2));
    if (closingName.compare(name, Qt::CaseInsensitive) != 0) {
        failStructure(u"第%1行的<%2>以</%3>结束"_s.arg(m_lineNumber).arg(name, closingName));
    }
}

void XmlRowSetReader::chargeMemory()
{
    QString error;
    // grow receives the reader's whole current size, not an increase; a refusal stops reading with
    // the budget's text.
    if (m_charge && !m_charge->grow(memoryBytes(), &error)) {
        abort(error);
    }
}

void XmlRowSetReader::processLine(QStringView rawLine)
{
    ++m_lineNumber;
    const QStringView line = trimmed(rawLine);
    m_sawTag = m_sawTag || line.startsWith(u'<');
    // Lines shorter than three characters are skipped unless Text::gbkLength counts three or more
    // for them.
    if (line.size() < 3 && Text::gbkLength(line) < 3) {
        return;
    }
    if (line.size() <= 9 && (line == u"<ROWSET>" || line == u"</ROWSET>")) {
        return;
    }
    // One look at every character: the first ">", the first "</" and any "?xml".
    const char16_t* units = line.utf16();
    const qsizetype size = line.size();
    qsizetype g = -1;
    qsizetype c = -1;
    // '>', '<' and '?' all lie at or below '?', so higher units are passed over at once. c is the
    // first "</" anywhere, even before g.
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i];
        if (u > u'?') {
            continue;
        }
        if (u == u'>') {
            g = g < 0 ? i : g;
        } else if (u == u'<') {
            c = c < 0 && i + 1 < size && units[i + 1] == u'/' ? i : c;
        } else if (u == u'?' && line.sliced(i).startsWith(u"?xml")) {
            return;
        }
    }
    if (size == 5 && line == u"<ROW>") {
        // A second "<ROW>" is a structure fault, but reading goes on. The collected values are
        // cleared only here, so elements before a "<ROW>" are dropped.
        if (m_openRowLine > 0) {
            failStructure(u"第%1行的<ROW>没有</ROW>"_s.arg(m_openRowLine));
        }
        m_openRowLine = m_lineNumber;
        m_attributes.clear();
        m_attributeChars.clear();
        return;
    }
    if (size == 6 && line == u"</ROW>") {
        m_openRowLine = 0;
        endRecord();
        return;
    }
    // "<NAME>value</NAME>": the name up to the first ">", the value up to the first "</" after it.
    if (size < 2 || units[0] != u'<' || units[1] == u'/' || g < 0) {
        return;
    }
    if (c > g) {
        checkClosingTag(line, g, c);
    }
    // For example "<NAME>abc</NAME>" gives g = 5 and c = 9, so the name is "NAME" and the value
    // "abc". Attributes stay part of the name, and isXmlName then refuses it.
    addElement(line.mid(1, g - 1), c > g ? line.mid(g + 1, c - g - 1) : QStringView());
}

int XmlRowSetReader::fieldFor(QStringView name)
{
    // Records repeat the names of the record before them, in the same places.
    const size_t place = m_attributes.size();
    // m_attributes.size() is this element's place in its record; when the last record had the same
    // name at that place, its field is reused without a lookup.
    if (place < m_recentNames.size() && m_recentNames[place].first == name) {
        return m_recentNames[place].second;
    }
    const QString nameText = name.toString();
    int field = m_builder.findField(nameText);
    if (field < 0) {
        field = m_builder.addField(nameText, m_fieldWidth);
        ++m_names;
        m_fieldStamp.push_back(-1);
        // The field is added before the name is judged, so m_names still counts it toward the cell
        // limit.
        if (!isXmlName(name)) {
            failPacket(u"a field name is not an XML name"_s);
        }
    }
    if (place >= m_recentNames.size()) {
        m_recentNames.resize(place + 1);
    }
    m_recentNames[place] = {nameText, field};
    return field;
}

int XmlRowSetReader::elementField(QStringView name)
{
    if (name.isEmpty()) {
        // An empty name counts as one field name, once, so the cell limit sees it.
        m_names += m_emptyName ? 0 : 1;
        m_emptyName = true;
        failPacket(u"a field name is not an XML name"_s);
        return -1;
    }
    const int field = fieldFor(name);
    // After any packet fault no further value is stored.
    return m_packetError.isEmpty() ? field : -1;
}

void XmlRowSetReader::addElement(QStringView name, QStringView value)
{
    const int field = elementField(name);
    if (field < 0 || !decodeValue(value)) {
        return;
    }
    // m_decoded stays null when the value holds no "&", and the raw text is stored without a copy.
    storeValue(field, name, m_decoded.isNull() ? value : QStringView(m_decoded));
}

void XmlRowSetReader::storeValue(int field, QStringView name, QStringView decoded)
{
    const qsizetype nameAt = qsizetype(m_attributeChars.size());
    // Names and values are copied into one flat buffer and kept as offsets, which stay valid when
    // the vector reallocates, unlike views.
    m_attributeChars.insert(m_attributeChars.end(), name.utf16(), name.utf16() + name.size());
    const qsizetype valueAt = qsizetype(m_attributeChars.size());
    m_attributeChars.insert(m_attributeChars.end(), decoded.utf16(), decoded.utf16() + decoded.size());
    m_attributes.push_back({field, nameAt, name.size(), valueAt, decoded.size()});
}

void XmlRowSetReader::compactLongLine()
{
    const qsizetype keep = m_fieldWidth + 2; // decoded characters that can survive the field's cut
    if (!m_long.active) {
        qsizetype begin = 0;
        while (begin < m_pending.size() && isBlankOrControl(m_pending[begin].unicode())) {
            ++begin;
        }
        const QStringView line = QStringView(m_pending).sliced(begin);
        m_sawTag = m_sawTag || line.startsWith(u'<');
        // A long line without an opening tag is skipped; its last unit is kept so that a ">" can
        // still split off a following "<".
        if (line.size() < 2 || line[0] != u'<' || line[1] == u'/') {
            m_long.active = true;
            m_long.skip = true; // no element: skipped whatever follows
            m_pending = m_pending.right(1); // a last ">" may end the line before a "<"
            return;
        }
        const qsizetype g = line.indexOf(u'>');
        if (g < 0) {
            // m_pending keeps growing until the name's ">" arrives, and compaction is tried again
            // on the next piece.
            return; // a name this long is read whole
        }
        m_long.active = true;
        m_long.name = line.mid(1, g - 1).toString();
        m_long.skip = line.first(g + 1).contains(u"?xml");
        m_pending = line.sliced(g + 1).toString();
    }
    if (m_long.skip || QStringView(m_pending).contains(u"?xml")) {
        m_long.skip = true;
        m_pending = m_pending.right(1);
        return;
    }
    if (m_long.valueEnded) {
        // Three units are enough to catch a "?xml" split across pieces.
        m_pending = m_pending.right(3); // enough to see "?xml" across pieces
        return;
    }
    const qsizetype end = m_pending.indexOf(u"</");
    if (end >= 0) {
        if (m_long.fault.isEmpty()) {
            m_long.fault = checkValue(QStringView(m_pending).first(end), &m_long.value, keep);
        }
        m_long.valueEnded = true;
        m_pending = m_pending.right(3);
        return;
    }
    // Read all but a tail that may hold the start of a reference, of a surrogate pair or of "</".
    qsizetype cut = m_pending.size() - 16;
    const qsizetype amp = m_pending.lastIndexOf(u'&', cut - 1);
    if (amp >= 0 && cut - amp <= 12) {
        cut = amp;
    }
    if (cut > 0 && m_pending[cut - 1].isHighSurrogate()) {
        --cut;
    }
    // The value is checked only until its first fault; that fault is reported when the line ends.
    if (m_long.fault.isEmpty()) {
        m_long.fault = checkValue(QStringView(m_pending).first(cut), &m_long.value, keep);
    }
    m_pending.remove(0, cut);
}

void XmlRowSetReader::finishLongLine(QStringView rest)
{
    ++m_lineNumber;
    LongLine line = std::move(m_long);
    m_long = LongLine();
    if (line.skip || rest.contains(u"?xml")) {
        return;
    }
    if (!line.valueEnded) {
        const qsizetype end = rest.indexOf(u"</");
        if (end < 0) {
            // Without a closing tag the value is empty, as processLine takes an element line
            // without "</".
            line.value.clear(); // no closing tag: no value
            line.fault.clear();
        } else if (line.fault.isEmpty()) {
            line.fault = checkValue(rest.first(end), &line.value, m_fieldWidth + 2);
        }
    }
    const int field = elementField(line.name);
    if (field < 0) {
        return;
    }
    if (!line.fault.isEmpty()) {
        failPacket(line.fault);
        return;
    }
    storeValue(field, line.name, line.value);
}

void XmlRowSetReader::endPendingLine()
{
    if (m_long.active) {
        finishLongLine(m_pending);
    } else {
        processLine(m_pending);
    }
    m_pending.clear();
}

bool XmlRowSetReader::decodeValue(QStringView value)
{
    m_decoded = QString();
    QString fault;
    if (value.contains(u'&')) {
        // The reservation makes m_decoded non-null, so addElement uses it even when it is empty.
        // Decoding never lengthens the text, so keep = value.size() drops nothing.
        m_decoded.reserve(value.size()); // not null from here on
        fault = checkValue(value, &m_decoded, value.size());
    } else {
        fault = checkValue(value, nullptr, 0);
    }
    if (!fault.isEmpty()) {
        failPacket(fault);
        return false;
    }
    return true;
}

void XmlRowSetReader::endRecord()
{
    // Fields only grow, so a set over the limit here stays over it.
    if (++m_records * qint64(m_names) > m_maxCells) {
        abort(u"数据集超过%1个单元格"_s.arg(m_maxCells));
        return;
    }
    if (!m_packetError.isEmpty()) {
        return;
    }
    // A field set twice under the same name would be a repeated attribute of the packet's row.
    for (size_t a = 0; a < m_attributes.size(); ++a) {
        const Attribute& attribute = m_attributes[a];
        // A field's stamp holds the last record that set it, so names are compared only when a
        // field is set twice in one record. Two different names that reach the same field are not
        // a fault.
        qint64& stamp = m_fieldStamp[size_t(attribute.field)];
        if (stamp == m_records) {
            const QStringView name(m_attributeChars.data() + attribute.name, attribute.nameLength);
            for (size_t b = 0; b < a; ++b) {
                const Attribute& earlier = m_attributes[b];
                if (QStringView(m_attributeChars.data() + earlier.name, earlier.nameLength) == name) {
                    failPacket(u"the field '%1' appears twice in one record"_s.arg(name));
                    return;
                }
            }
        }
        stamp = m_records;
    }
    m_builder.appendRow();
    for (const Attribute& attribute : m_attributes) {
        m_builder.setText(
            attribute.field, QStringView(m_attributeChars.data() + attribute.value, attribute.valueLength));
    }
    // Memory is charged every 1024 records, and again by finish.
    if (m_records % 1024 == 0) {
        chargeMemory();
    }
}
