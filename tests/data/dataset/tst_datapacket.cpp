/*
 * Checks how a client data set turns into packets and back, in both the XML form and the binary
 * form. The table of field types must round-trip value, text, width and nulls. Structure and row
 * order must survive. The XML output must match exactly and pass a strict parser. Packets from
 * other writers must load with their quirks tolerated. Malformed, oversized or randomly damaged
 * packets must fail with a message and leave the set exactly as it was. Helpers build one-value
 * sets and flatten rows to text so that loaded sets can be compared as plain string lists.
 */
#include "data/dataset/TClientDataSet.h"
#include "platform/text/TextUtils.h"

#include <QRandomGenerator>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

// Registers FieldType so it can be a data-driven column read with QFETCH.
Q_DECLARE_METATYPE(FieldType)

namespace
{

// Selects which of the two packet forms a test writes and reads, so one loop can run the same
// checks on both.
enum class Form {
    Xml,
    Binary,
};

QByteArray packetOf(const TClientDataSet& set, Form form)
{
    return form == Form::Xml ? set.xmlData() : set.data();
}

// Every row as "text|text|..." with "<null>" for null cells, in the set's order.
QStringList rowsOf(const TClientDataSet& set)
{
    // Cells come from valueAt and textAt by position, so the list follows the current index order,
    // not the insertion order.
    QStringList rows;
    for (int row = 0; row < set.recordCount(); ++row) {
        QStringList cells;
        for (int field = 0; field < set.fieldCount(); ++field) {
            // An invalid value is shown as "<null>". An empty string stays empty, which keeps a
            // null cell apart from an empty one.
            cells.append(set.valueAt(row, field).isValid() ? set.textAt(row, field) : u"<null>"_s);
        }
        rows.append(cells.join(u'|'));
    }
    return rows;
}

QStringList fieldNamesOf(const TClientDataSet& set)
{
    QStringList names;
    for (const FieldDef& def : set.fieldDefs()) {
        names.append(def.name);
    }
    return names;
}

// A set with one field "F" and the given value in its only row (a second row keeps the field null).
TClientDataSet oneValueSet(FieldType type, int size, const QVariant& value)
{
    // The return values are not checked here. Callers check recordCount or the loaded result
    // instead.
    TClientDataSet set;
    set.addFieldDef(u"F"_s, type, size);
    set.createDataSet();
    set.append();
    // Field 0 is the only field. The value goes through setValue, so any width limit or conversion
    // of the set applies to it.
    set.setValue(0, value);
    set.post();
    // The second, untouched row gives every round trip a null cell to carry alongside the value.
    set.append();
    set.post();
    return set;
}

// The packet that the service builds from an XML row set: every field a string of width 8000, values
// copied as they stand (entity references included), absent elements giving absent attributes.
const QByteArray kServicePacket = R"(<?xml version="1.0" standalone="yes"?>)"
                                  R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                                  R"(<FIELD attrname="NAME" fieldtype="string" WIDTH="8000"/>)"
                                  R"(<FIELD attrname="CITY" fieldtype="string" WIDTH="8000"/>)"
                                  R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                                  R"(<ROW NAME="a" CITY="b"/><ROW CITY="only city"/>)"
                                  R"(</ROWDATA></DATAPACKET>)";

} // namespace

class TestDataPacket : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void roundTripKeepsStructureAndOrder();
    void xmlForm();
    void xmlIsWellFormed();
    void readsForeignPackets_data();
    void readsForeignPackets();
    void malformedPackets_data();
    void malformedPackets();
    void hugeAnnouncedCountsFailFast_data();
    void hugeAnnouncedCountsFailFast();
    void loadPacketTellsFormsApart();
    void damagedPacketsNeverHalfLoad();
    void largeRoundTrip();
};

// Each row gives a type, a width, the value to store, and the text expected back from textAt after
// loading.
void TestDataPacket::roundTrip_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // --- text ---
    QTest::newRow("string") << FieldType::String << 20 << QVariant(u"abc"_s) << u"abc"_s;
    QTest::newRow("string chinese") << FieldType::String << 20 << QVariant(u"岚禾打印"_s) << u"岚禾打印"_s;
    QTest::newRow("string markup characters")
        << FieldType::String << 50 << QVariant(u"a&b<c>\"d\" 'e' &amp;"_s) << u"a&b<c>\"d\" 'e' &amp;"_s;
    QTest::newRow("string newlines and tabs")
        << FieldType::String << 50 << QVariant(u"l1\r\nl2\tend\x01"_s) << u"l1\r\nl2\tend\x01"_s;
    QTest::newRow("string leading and trailing blanks")
        << FieldType::String << 20 << QVariant(u"  x  "_s) << u"  x  "_s;
    // An empty string must load as a present value whose text is empty, not as a null. roundTrip
    // checks that the value is not null.
    QTest::newRow("string empty is not null") << FieldType::String << 20 << QVariant(u""_s) << QString();
    // A character outside the BMP is a surrogate pair and must come back whole in both forms.
    QTest::newRow("string beyond the BMP") << FieldType::String << 20 << QVariant(u"𠀋a"_s) << u"𠀋a"_s;
    QTest::newRow("wide string") << FieldType::WideString << 10 << QVariant(u"中文\"&"_s) << u"中文\"&"_s;
    QTest::newRow("memo") << FieldType::Memo << 0 << QVariant(u"第一行\n<second> & \"third\""_s)
                          << u"第一行\n<second> & \"third\""_s;
    // --- numbers ---
    QTest::newRow("smallint negative") << FieldType::SmallInt << 0 << QVariant(-32768) << u"-32768"_s;
    QTest::newRow("integer") << FieldType::Integer << 0 << QVariant(2147483647) << u"2147483647"_s;
    QTest::newRow("largeint") << FieldType::LargeInt << 0 << QVariant(qint64(-9007199254740993LL))
                              << u"-9007199254740993"_s;
    QTest::newRow("float") << FieldType::Float << 0 << QVariant(0.1) << u"0.1"_s;
    // The text shows fifteen significant digits. The value comparison in roundTrip still demands
    // the full double back.
    QTest::newRow("float exact bits") << FieldType::Float << 0 << QVariant(1.0 / 3.0) << u"0.333333333333333"_s;
    // Large floats are shown in exponent form with a capital E.
    QTest::newRow("float large") << FieldType::Float << 0 << QVariant(1.5e20) << u"1.5E20"_s;
    QTest::newRow("currency") << FieldType::Currency << 0 << QVariant(12.34) << u"12.34"_s;
    // --- others ---
    QTest::newRow("boolean true") << FieldType::Boolean << 0 << QVariant(true) << u"True"_s;
    QTest::newRow("boolean false") << FieldType::Boolean << 0 << QVariant(false) << u"False"_s;
    QTest::newRow("date") << FieldType::Date << 0 << QVariant(QDate(2024, 1, 31)) << u"2024-01-31"_s;
    // The text drops the milliseconds, while the value must still equal the stored one after
    // loading.
    QTest::newRow("time with ms") << FieldType::Time << 0 << QVariant(QTime(12, 34, 56, 789)) << u"12:34:56"_s;
    QTest::newRow("datetime") << FieldType::DateTime << 0
                              << QVariant(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 58, 7)))
                              << u"2024-01-31 23:59:58"_s;
    QTest::newRow("datetime midnight") << FieldType::DateTime << 0
                                       << QVariant(QDateTime(QDate(1999, 12, 31), QTime(0, 0)))
                                       << u"1999-12-31 00:00:00"_s;
    // The expected text of a blob is its bytes decoded as GBK. The bytes include a zero byte and
    // markup characters that the XML form must carry.
    QTest::newRow("blob") << FieldType::Blob << 0 << QVariant(QByteArray("\x00\x01\xFF<&>\"", 7))
                          << Text::fromGbk(QByteArray("\x00\x01\xFF<&>\"", 7));
}

// Runs both forms for each row. The loaded set must keep the field's type and width, keep both
// rows, keep the value equal to the source, and keep the second row null.
void TestDataPacket::roundTrip()
{
    QFETCH(FieldType, type);
    QFETCH(int, size);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    const TClientDataSet source = oneValueSet(type, size, value);
    QCOMPARE(source.recordCount(), 2);
    for (const Form form : {Form::Xml, Form::Binary}) {
        const QByteArray packet = packetOf(source, form);
        TClientDataSet target;
        QString error;
        QVERIFY2(target.loadPacket(packet, &error), qPrintable(error));
        QCOMPARE(target.fieldDefs().size(), 1);
        QCOMPARE(target.fieldDefs().first().type, type);
        QCOMPARE(target.fieldDefs().first().size, size);
        QCOMPARE(target.recordCount(), 2);
        QCOMPARE(target.valueAt(0, 0), source.valueAt(0, 0));
        QCOMPARE(target.textAt(0, 0), text);
        QVERIFY(!target.valueAt(0, 0).isNull());
        QVERIFY(!target.valueAt(1, 0).isValid());
        // Written again, the packet is the same: nothing drifts over repeated round trips.
        QCOMPARE(packetOf(target, form), packet);
    }
}

// Uses a field name with a space, an equals sign and quotes, so that both the name and the
// descending index order must survive each form.
void TestDataPacket::roundTripKeepsStructureAndOrder()
{
    TClientDataSet source;
    source.addFieldDef(u"名称"_s, FieldType::String, 30);
    source.addFieldDef(u"a b=\"c\""_s, FieldType::Integer);
    source.addFieldDef(u"Amount"_s, FieldType::Currency);
    source.createDataSet();
    const QList<std::tuple<QString, int, double>> rows {{u"乙"_s, 2, 1.5}, {u"甲"_s, 1, 2.5}, {u"丙"_s, 3, 0}};
    for (const auto& [name, number, amount] : rows) {
        source.append();
        source.setValue(0, name);
        source.setValue(1, number);
        source.setValue(2, amount);
        source.post();
    }
    // A descending index on the integer field makes the source show the rows as 3, 2, 1.
    QVERIFY(source.setIndex({u"a b=\"c\""_s}, {u"a b=\"c\""_s}));
    for (const Form form : {Form::Xml, Form::Binary}) {
        TClientDataSet target;
        QString error;
        QVERIFY2(target.loadPacket(packetOf(source, form), &error), qPrintable(error));
        QCOMPARE(fieldNamesOf(target), QStringList({u"名称"_s, u"a b=\"c\""_s, u"Amount"_s}));
        // Rows travel in the order the source shows them.
        QCOMPARE(rowsOf(target), QStringList({u"丙|3|0"_s, u"乙|2|1.5"_s, u"甲|1|2.5"_s}));
        // After loading, the cursor is on the first row.
        QCOMPARE(target.recNo(), 1);
        QCOMPARE(target.text(u"名称"_s), u"丙"_s);
    }
}

// Pins the XML form byte for byte.
void TestDataPacket::xmlForm()
{
    TClientDataSet set;
    set.addFieldDef(u"NAME"_s, FieldType::String, 20);
    set.addFieldDef(u"QTY"_s, FieldType::Integer);
    set.addFieldDef(u"WHEN"_s, FieldType::DateTime);
    set.addFieldDef(u"PRICE"_s, FieldType::Currency);
    set.createDataSet();
    set.append();
    set.setValue(0, u"x&\"y\"\n"_s);
    set.setValue(2, QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56)));
    set.setValue(3, 9.5);
    set.post();
    // The null QTY is left out of the ROW instead of being written empty. The newline in NAME
    // becomes the character reference &#10;. The date-time is written as date, 'T', time and then
    // milliseconds. Currency is written as an r8 field with a Money subtype.
    const QByteArray expected = R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                                R"(<FIELD attrname="NAME" fieldtype="string" WIDTH="20"/>)"
                                R"(<FIELD attrname="QTY" fieldtype="i4"/>)"
                                R"(<FIELD attrname="WHEN" fieldtype="dateTime"/>)"
                                R"(<FIELD attrname="PRICE" fieldtype="r8" SUBTYPE="Money"/>)"
                                R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                                R"(<ROW NAME="x&amp;&quot;y&quot;&#10;" WHEN="20240131T12:34:56000" PRICE="9.5"/>)"
                                R"(</ROWDATA></DATAPACKET>)";
    QCOMPARE(set.xmlData(), expected);
}

void TestDataPacket::xmlIsWellFormed()
{
    // Other XML tools can read the packet: names and values survive a strict parser.
    TClientDataSet set;
    // Field names that are not valid XML names are mixed with one that is ("x.y-z"). Every name
    // must still come back as its attrname value.
    const QStringList names {u"a b=\"c\""_s, u"1st"_s, u"名 称"_s, u"x.y-z"_s, u"<&>"_s};
    for (const QString& name : names) {
        set.addFieldDef(name, FieldType::String, 0);
    }
    set.createDataSet();
    set.append();
    // Plain line breaks and tabs in an attribute would be normalized by a conforming parser. These
    // characters surviving the round trip shows they were written as references.
    const QString value = u"<tag attr=\"v\">&amp; 'q'\r\n\t中文"_s;
    for (int field = 0; field < names.size(); ++field) {
        set.setValue(field, QString(value + QString::number(field)));
    }
    set.post();

    QXmlStreamReader xml(set.xmlData());
    QStringList fieldNames;
    QStringList rowValues;
    // Collects the attrname of each FIELD and the attribute names and values of each ROW.
    // Everything else is skipped.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == u"FIELD") {
            fieldNames.append(xml.attributes().value(u"attrname"_s).toString());
        } else if (xml.name() == u"ROW") {
            QStringList attributeNames;
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                attributeNames.append(attribute.name().toString());
                rowValues.append(attribute.value().toString());
            }
            // Each field gives exactly one ROW attribute, because every field holds a value.
            QCOMPARE(attributeNames.size(), names.size());
            // The name that is already valid in XML appears unchanged as the row's attribute name.
            QCOMPARE(attributeNames.at(3), u"x.y-z"_s);
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(fieldNames, names);
    QCOMPARE(rowValues.size(), names.size());
    for (int field = 0; field < names.size(); ++field) {
        QCOMPARE(rowValues.at(field), value + QString::number(field));
    }
    // and the packet reads back into the same fields.
    TClientDataSet back;
    // setXmlData is called here without an error pointer.
    QVERIFY(back.setXmlData(set.xmlData()));
    QCOMPARE(fieldNamesOf(back), names);
    QCOMPARE(back.textAt(0, 4), value + u"4"_s);
}

// Each row is a packet written by hand as other writers produce it, with the field names and the
// flattened rows expected after loading.
void TestDataPacket::readsForeignPackets_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("service packet, absent attribute is null")
        << kServicePacket << QStringList {u"NAME"_s, u"CITY"_s} << QStringList {u"a|b"_s, u"<null>|only city"_s};
    QTest::newRow("entity references decoded")
        << QByteArray(R"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="A" fieldtype="string" )"
                      R"(WIDTH="50"/></FIELDS></METADATA><ROWDATA>)"
                      R"(<ROW A="&lt;b&gt; &amp;&quot;&apos;&#20013;&#x6587;"/>)"
                      R"(</ROWDATA></DATAPACKET>)")
        << QStringList {u"A"_s} << QStringList {u"<b> &\"'中文"_s};
    // An unknown entity, a bare ampersand and a malformed hex reference are not errors. They stay
    // in the value as literal text.
    QTest::newRow("unknown entity and bare ampersand kept")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="A" fieldtype="string" WIDTH="50"/>)"
                      R"(</FIELDS></METADATA><ROWDATA><ROW A="a&nbsp;b & c &#xZZ;"/></ROWDATA></DATAPACKET>)")
        << QStringList {u"A"_s} << QStringList {u"a&nbsp;b & c &#xZZ;"_s};
    // A comment, CRLF line breaks, single quotes, spaces around '=', an explicit closing tag, and
    // extra FIELD and ROW attributes such as required and RowState must all be accepted. The
    // integer " 8 " reads as 8.
    QTest::newRow("row state, params, comments and line breaks tolerated") << QByteArray(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<!-- made elsewhere -->\r\n"
        "<DATAPACKET Version=\"2.0\">\n<METADATA>\n<FIELDS>\n"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>\n"
        "<FIELD attrname='NOTE' fieldtype='string' WIDTH='10'></FIELD>\n"
        "</FIELDS>\n<PARAMS LCID=\"2052\" CHANGE_LOG=\"1 0 4\"/>\n</METADATA>\n<ROWDATA>\n"
        "<ROW RowState=\"4\" ID=\"7\" NOTE='it\"s'/>\n<ROW ID = \" 8 \" />\n"
        "</ROWDATA>\n</DATAPACKET>\n") << QStringList {u"ID"_s, u"NOTE"_s} << QStringList {u"7|it\"s"_s, u"8|<null>"_s};
    // The width counts GBK bytes and cuts only at whole characters. With width 5, "中文字" takes two
    // bytes per character, so six bytes are cut to four: "中文". "abcdefg" is cut to "abcde".
    QTest::newRow("over-long string cut at width in GBK bytes")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="XH" fieldtype="string" WIDTH="5"/>)"
                      R"(</FIELDS></METADATA><ROWDATA><ROW XH="中文字"/><ROW XH="abcdefg"/></ROWDATA></DATAPACKET>)")
        << QStringList {u"XH"_s} << QStringList {u"中文"_s, u"abcde"_s};
    QTest::newRow("chinese field names, attributes in another order")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="名称" fieldtype="string" WIDTH="20"/>)"
                      R"(<FIELD attrname="数量" fieldtype="i2"/></FIELDS></METADATA><ROWDATA>)"
                      R"(<ROW 数量="3" 名称="甲"/></ROWDATA></DATAPACKET>)")
        << QStringList {u"名称"_s, u"数量"_s} << QStringList {u"甲|3"_s};
    // The declaration names GB2312 and the rest is encoded with Text::toGbk, so the reader must
    // honour the declared encoding for names and values alike.
    QTest::newRow("gbk encoded packet")
        << (QByteArray(R"(<?xml version="1.0" encoding="GB2312"?><DATAPACKET><METADATA><FIELDS>)")
               + Text::toGbk(u"<FIELD attrname=\"名\" fieldtype=\"string\" WIDTH=\"9\"/></FIELDS></METADATA>"
                             u"<ROWDATA><ROW 名=\"岚禾\"/></ROWDATA></DATAPACKET>"_s))
        << QStringList {u"名"_s} << QStringList {u"岚禾"_s};
    // The types are spelled as other writers spell them. The date is compact yyyymmdd, the real
    // number uses an exponent, and the bin.hex content is read as base64 (see the bad base64 case)
    // and shown as text because of its Text subtype.
    QTest::newRow("typed values of other writers")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="D" fieldtype="date"/>)"
                      R"(<FIELD attrname="T" fieldtype="time"/><FIELD attrname="DT" fieldtype="datetime"/>)"
                      R"(<FIELD attrname="B" fieldtype="boolean"/><FIELD attrname="R" fieldtype="r8"/>)"
                      R"(<FIELD attrname="M" fieldtype="bin.hex" SUBTYPE="Text"/></FIELDS></METADATA><ROWDATA>)"
                      R"(<ROW D="20240229" T="08:09:10" DT="20240101T01:02:03" B="true" R="-1.25E3" M="5Lit"/>)"
                      R"(</ROWDATA></DATAPACKET>)")
        << QStringList {u"D"_s, u"T"_s, u"DT"_s, u"B"_s, u"R"_s, u"M"_s}
        << QStringList {u"2024-02-29|08:09:10|2024-01-01 01:02:03|True|-1250|中"_s};
    // Rows the service builds from hand-written row sets.
    QTest::newRow("attribute in another case than its field")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="9"/>)"
                      R"(</FIELDS></METADATA><ROWDATA><ROW Name="a"/><ROW NAME="b"/></ROWDATA></DATAPACKET>)")
        << QStringList {u"Name"_s} << QStringList {u"a"_s, u"b"_s};
    // The expected values show that a quote followed by a letter or by another quote stays part of
    // the value. Only the quote before a blank or before "/>" ends it.
    QTest::newRow("bare quotes inside a value")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="A" fieldtype="string" WIDTH="50"/>)"
                      R"(<FIELD attrname="B" fieldtype="string" WIDTH="9"/></FIELDS></METADATA><ROWDATA>)"
                      R"(<ROW A="12"x, "best"" B="x"/><ROW A=""quoted""/></ROWDATA></DATAPACKET>)")
        << QStringList {u"A"_s, u"B"_s} << QStringList {u"12\"x, \"best\"|x"_s, u"\"quoted\"|<null>"_s};
    // The slash is read as part of the attribute name, and the empty value gives an empty but
    // non-null cell.
    QTest::newRow("empty element name with its slash")
        << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="NAME/" fieldtype="string" WIDTH="9"/>)"
                      R"(</FIELDS></METADATA><ROWDATA><ROW NAME/=""/></ROWDATA></DATAPACKET>)")
        << QStringList {u"NAME/"_s} << QStringList {QString()};
    QTest::newRow("no rows") << QByteArray(R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="A" fieldtype="i4"/>)"
                                           R"(</FIELDS></METADATA><ROWDATA/></DATAPACKET>)")
                             << QStringList {u"A"_s} << QStringList();
}

void TestDataPacket::readsForeignPackets()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, rows);
    TClientDataSet set;
    QString error;
    QVERIFY2(set.setXmlData(packet, &error), qPrintable(error));
    QVERIFY(set.active());
    QCOMPARE(fieldNamesOf(set), fields);
    QCOMPARE(rowsOf(set), rows);
    // With no rows the cursor starts at eof. Otherwise it starts on a row.
    QCOMPARE(set.eof(), rows.isEmpty());
}

// Each case pairs a bad packet with a piece of text that the error message must contain.
void TestDataPacket::malformedPackets_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("fault");

    const QByteArray head = R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)";
    const QByteArray intField = R"(<FIELD attrname="N" fieldtype="i4"/>)";
    const QByteArray rowsHead = R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)";
    const QByteArray tail = R"(</ROWDATA></DATAPACKET>)";
    // Builds a full packet around one field definition and one row body, so each case changes only
    // one spot.
    const auto withRow = [&](const QByteArray& field, const QByteArray& row) -> QByteArray {
        return head + field + rowsHead + row + tail;
    };

    // --- XML ---
    QTest::newRow("empty") << QByteArray() << u"Empty data packet"_s;
    QTest::newRow("not a packet") << QByteArray("hello") << u"Unknown data packet format"_s;
    QTest::newRow("other root element") << QByteArray("<ROWSET><ROW/></ROWSET>") << u"DATAPACKET"_s;
    QTest::newRow("no METADATA") << QByteArray("<DATAPACKET><ROWDATA/></DATAPACKET>") << u"METADATA"_s;
    QTest::newRow("empty DATAPACKET") << QByteArray("<DATAPACKET/>") << u"METADATA"_s;
    QTest::newRow("no FIELDS") << QByteArray("<DATAPACKET><METADATA><PARAMS/></METADATA></DATAPACKET>") << u"FIELDS"_s;
    QTest::newRow("unknown fieldtype") << withRow(R"(<FIELD attrname="N" fieldtype="nested"/>)", "")
                                       << u"unknown fieldtype 'nested'"_s;
    QTest::newRow("FIELD without type") << withRow(R"(<FIELD attrname="N"/>)", "") << u"no fieldtype"_s;
    QTest::newRow("FIELD without name") << withRow(R"(<FIELD fieldtype="i4"/>)", "") << u"attrname"_s;
    QTest::newRow("bad WIDTH") << withRow(R"(<FIELD attrname="S" fieldtype="string" WIDTH="x"/>)", "") << u"WIDTH"_s;
    // Field names clash without regard to case: "N" and "n" count as duplicates.
    QTest::newRow("duplicate field") << withRow(intField + R"(<FIELD attrname="n" fieldtype="i4"/>)", "")
                                     << u"duplicate field name"_s;
    QTest::newRow("bad integer") << withRow(intField, R"(<ROW N="12a"/>)") << u"bad value '12a' for field 'N'"_s;
    QTest::newRow("integer out of range") << withRow(intField, R"(<ROW N="2147483648"/>)") << u"bad value"_s;
    // The 30th of February is rejected, not rolled over into March.
    QTest::newRow("bad date") << withRow(R"(<FIELD attrname="D" fieldtype="date"/>)", R"(<ROW D="20240230"/>)")
                              << u"bad value '20240230'"_s;
    QTest::newRow("bad boolean") << withRow(R"(<FIELD attrname="B" fieldtype="boolean"/>)", R"(<ROW B="yes"/>)")
                                 << u"bad value"_s;
    QTest::newRow("bad base64") << withRow(R"(<FIELD attrname="B" fieldtype="bin.hex"/>)", R"(<ROW B="@@@"/>)")
                                << u"bad value"_s;
    QTest::newRow("unquoted value") << withRow(intField, "<ROW N=1/>") << u"not quoted"_s;
    QTest::newRow("unterminated value") << withRow(intField, R"(<ROW N="1/>)") << u"unterminated"_s;
    QTest::newRow("truncated") << (head + intField + rowsHead + R"(<ROW N="1"/>)") << u"unexpected end"_s;
    QTest::newRow("other element among fields") << withRow(intField + "<FIELx/>", "") << u"<FIELx> in FIELDS"_s;
    QTest::newRow("other element among rows")
        << withRow(intField, R"(<ROW N="1"/><RO N="2"/>)") << u"<RO> in ROWDATA"_s;
    QTest::newRow("text between elements") << withRow(intField + "x", "") << u"unexpected text"_s;
    QTest::newRow("rows before metadata")
        << QByteArray("<DATAPACKET><ROWDATA/><METADATA/></DATAPACKET>") << u"ROWDATA before METADATA"_s;
    // --- binary ---
    const QByteArray good = oneValueSet(FieldType::String, 10, u"abc"_s).data();
    QByteArray badVersion = good;
    // Byte 4 is the first 16-bit word after the four magic bytes, which the reader treats as the
    // version.
    badVersion[4] = 9;
    QTest::newRow("binary wrong version") << badVersion << u"unsupported version 9"_s;
    QTest::newRow("binary truncated") << good.left(good.size() - 2) << u"truncated"_s;
    // Six bytes stop inside the eight-byte header.
    QTest::newRow("binary header only") << good.left(6) << u"truncated header"_s;
    QTest::newRow("binary trailing bytes") << (good + "x") << u"after the last row"_s;
    QByteArray badType = good;
    // Byte 12 comes after the eight-byte header and the four-byte field count, so it is the type
    // code of the first field.
    badType[12] = 77;
    QTest::newRow("binary unknown field type") << badType << u"bad definition"_s;
}

// The set already holds data. A failed load must report an error and leave the fields, the rows
// and the active state all unchanged.
void TestDataPacket::malformedPackets()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, fault);

    TClientDataSet set = oneValueSet(FieldType::String, 10, u"keep"_s);
    const QByteArray before = set.xmlData();
    QString error;
    QVERIFY(!set.loadPacket(packet, &error));
    QVERIFY2(error.contains(fault), qPrintable(error));
    // The set is as it was.
    QVERIFY(set.active());
    QCOMPARE(set.xmlData(), before);
    QCOMPARE(set.textAt(0, 0), u"keep"_s);
}

// Writes a very large count in several places of a valid binary packet. Each announced count then
// exceeds what the remaining bytes could hold.
void TestDataPacket::hugeAnnouncedCountsFailFast_data()
{
    QTest::addColumn<QByteArray>("packet");
    const QByteArray good = oneValueSet(FieldType::String, 10, u"abc"_s).data();
    QByteArray fields = good;
    fields.replace(8, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
    QTest::newRow("field count") << fields;
    // Header (8) + count (4) + field (1 + 4 + 4 + 1) = 22: the row count follows.
    QByteArray rows = good;
    rows.replace(22, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
    QTest::newRow("row count") << rows;
    QByteArray text = good;
    // Row count 22..25 and null bitmap 26, so the length of the first row's text starts at 27.
    text.replace(27, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
    QTest::newRow("text length") << text;
    QByteArray name = good;
    name.replace(17, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
    QTest::newRow("name length") << name;
}

void TestDataPacket::hugeAnnouncedCountsFailFast()
{
    QFETCH(QByteArray, packet);
    TClientDataSet set;
    QString error;
    QVERIFY(!set.setData(packet, &error));
    QVERIFY(!error.isEmpty());
    // The set was empty before the load and must still be inactive after it.
    QVERIFY(!set.active());
}

void TestDataPacket::loadPacketTellsFormsApart()
{
    const TClientDataSet source = oneValueSet(FieldType::String, 10, u"v"_s);
    // The XML form is also tried with a UTF-8 byte order mark and blank lines in front, which
    // loadPacket must skip before telling the forms apart.
    const QList<QByteArray> forms {source.xmlData(), "\xEF\xBB\xBF \r\n" + source.xmlData(), source.data()};
    for (const QByteArray& packet : forms) {
        TClientDataSet set;
        QString error;
        QVERIFY2(set.loadPacket(packet, &error), qPrintable(error));
        QCOMPARE(set.textAt(0, 0), u"v"_s);
    }
    // The direct loaders refuse the other form.
    TClientDataSet set;
    // setData accepts only the binary form and setXmlData only the XML form.
    QVERIFY(!set.setData(source.xmlData()));
    QVERIFY(!set.setXmlData(source.data()));
}

void TestDataPacket::damagedPacketsNeverHalfLoad()
{
    // Flipped bytes and cuts anywhere: each packet either loads whole or fails leaving the set as it was.
    TClientDataSet source;
    source.addFieldDef(u"名称"_s, FieldType::String, 20);
    source.addFieldDef(u"N"_s, FieldType::Integer);
    source.addFieldDef(u"T"_s, FieldType::DateTime);
    source.addFieldDef(u"M"_s, FieldType::Memo);
    source.createDataSet();
    for (int i = 0; i < 3; ++i) {
        source.append();
        source.setValue(0, u"甲&\"%1"_s.arg(i));
        source.setValue(1, i);
        source.setValue(2, QDateTime(QDate(2024, 1, 1 + i), QTime(1, 2, 3)));
        source.setValue(3, u"m"_s);
        source.post();
    }
    // A fixed seed makes the 400 damaged packets of each form the same on every run.
    QRandomGenerator random(7);
    for (const Form form : {Form::Xml, Form::Binary}) {
        const QByteArray good = packetOf(source, form);
        for (int round = 0; round < 400; ++round) {
            QByteArray bad = good;
            // Every third round cuts the packet short. The other rounds overwrite one to three
            // random bytes.
            if (round % 3 == 0) {
                bad.truncate(random.bounded(int(good.size())));
            } else {
                for (int flips = 1 + random.bounded(3); flips > 0; --flips) {
                    bad[random.bounded(int(bad.size()))] = char(random.bounded(256));
                }
            }
            // Each round starts from a fresh one-field integer set, so a partial load would show
            // up as a change.
            TClientDataSet set = oneValueSet(FieldType::Integer, 0, 5);
            const QByteArray before = set.data();
            QString error;
            // A changed byte inside a value can still give a valid packet. A successful load must
            // then have taken the source's four fields, never a mixture.
            if (set.loadPacket(bad, &error)) {
                QVERIFY2(set.fieldCount() == 4, bad.constData());
            } else {
                QVERIFY(!error.isEmpty());
                // On failure the binary dump must match the dump taken before the load, byte for
                // byte.
                QCOMPARE(set.data(), before);
            }
        }
    }
}

void TestDataPacket::largeRoundTrip()
{
    TClientDataSet source;
    source.addFieldDef(u"ID"_s, FieldType::Integer);
    source.addFieldDef(u"NAME"_s, FieldType::String, 40);
    source.addFieldDef(u"AMOUNT"_s, FieldType::Float);
    source.createDataSet();
    for (int i = 0; i < 20000; ++i) {
        source.append();
        source.setValue(0, i);
        // Every seventh name is left null, which includes rows 0 and 7 of the sampled rows.
        if (i % 7 != 0) {
            source.setValue(1, u"客户 %1 \"&\""_s.arg(i));
        }
        source.setValue(2, i / 8.0);
        source.post();
    }
    for (const Form form : {Form::Xml, Form::Binary}) {
        TClientDataSet target;
        QString error;
        QVERIFY2(target.loadPacket(packetOf(source, form), &error), qPrintable(error));
        QCOMPARE(target.recordCount(), 20000);
        for (const int row : {0, 1, 7, 12345, 19999}) {
            QCOMPARE(target.valueAt(row, 0).toInt(), row);
            QCOMPARE(target.valueAt(row, 1), source.valueAt(row, 1));
            QCOMPARE(target.valueAt(row, 2).toDouble(), row / 8.0);
        }
    }
}

QTEST_GUILESS_MAIN(TestDataPacket)
#include "tst_datapacket.moc"
