// Data-set conversion routines of the service, on real client data sets.
#include "data/dataset/TClientDataSet.h"
#include "data/json/JsonValue.h"
#include "platform/core/AppPaths.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/MessageBox.h"
#include "service/conversion/ConversionBudget.h"
#include "service/conversion/DataSetConversion.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <zlib.h>

using namespace Qt::StringLiterals;
using namespace DataSetConversion;

namespace
{

// Parses a fixture text into a JsonValue. A fixture that does not parse stops the whole test run
// with qFatal, so no data row ever goes on with a half-built array.
JsonValue parsed(const QString& json)
{
    JsonValue value;
    if (!value.parse(json)) {
        qFatal("bad fixture JSON");
    }
    return value;
}

// Collects the text of one field from every record, in record order, so a whole column can be
// compared in one QCOMPARE. A field with no value gives a null QString.
QStringList column(const TClientDataSet& dataSet, int field)
{
    QStringList values;
    for (int row = 0; row < dataSet.recordCount(); ++row) {
        values << dataSet.textAt(row, field);
    }
    return values;
}

// Compresses the bytes into a zlib stream at level 6. compressBound gives the largest output the
// input length can need, so the buffer is big enough. compress2 then rewrites size with the bytes
// it actually wrote, and truncate drops the unused tail.
QByteArray deflated(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()),
        &size,
        reinterpret_cast<const Bytef*>(bytes.constData()),
        uLong(bytes.size()),
        6);
    out.truncate(qsizetype(size));
    return out;
}

// A row set as a page sends it: as it is, or compressed (GBK, zlib, Base64).
QString sentText(const QString& xml, bool compress)
{
    // Base64 output is plain ASCII, so fromLatin1 carries it over byte for byte into the QString
    // that LoadXmlDataset receives with its compress flag set.
    return compress ? QString::fromLatin1(deflated(Text::toGbk(xml)).toBase64()) : xml;
}

// The data packet that the loader's rules build from an XML row set, written by hand for well-formed
// sets: what LoadXmlDataset must store.
QByteArray handBuiltPacket(const QStringList& fields, const QList<QList<QPair<QString, QString>>>& rows)
{
    // Every field is declared a string of width 8000, the same width that FieldWidth appears to
    // hold in the width tests below.
    QString packet = u"<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"_s;
    for (const QString& field : fields) {
        packet += u"<FIELD attrname=\""_s + field + u"\" fieldtype=\"string\" WIDTH=\"8000\"/>"_s;
    }
    packet += u"</FIELDS><PARAMS/></METADATA><ROWDATA>"_s;
    // Each row lists only the names it holds. A field missing from a row has no attribute, so that
    // cell stays empty in the expected set.
    for (const auto& row : rows) {
        packet += u"<ROW"_s;
        for (const auto& [name, value] : row) {
            // packetAttributeValue turns quotation marks into &quot;, so a value holding one
            // cannot end the attribute early (see xmlQuotationMark).
            packet += u" "_s + name + u"=\""_s + packetAttributeValue(value) + u"\""_s;
        }
        packet += u"/>"_s;
    }
    packet += u"</ROWDATA></DATAPACKET>"_s;
    // The UTF-8 bytes go straight to TClientDataSet::setXmlData in xmlStoresWhatItsPacketStores.
    return packet.toUtf8();
}

} // namespace

// Each private slot is a test function. A slot ending in _data fills a table whose rows run the
// slot of the same name through QFETCH. cleanup runs after every test function.
class TestDataSetConversion : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Removes any message-box hook and resets the program directory, so the marker file and
        // hook from markerFileShowsBox do not reach later tests.
        MessageBoxHook::clear();
        AppPaths::setProgramDirForTesting({});
    }

    // Values and names are cut at whole GBK characters.
    void gbkCuts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        // One GBK Chinese character is two bytes. 4001 of them are 8002 bytes, one character past
        // the 8000-byte width, so 4000 characters (8000 bytes) are kept.
        QTest::newRow("Chinese beyond the width") << u"中"_s.repeated(4001) << u"中"_s.repeated(4000);
        // Here 1 + 4000 × 2 = 8001 bytes. A cut at byte 8000 would split the last character, so it
        // is dropped and 1 + 3999 × 2 = 7999 bytes remain.
        QTest::newRow("odd byte left over") << u"a"_s + u"中"_s.repeated(4000) << u"a"_s + u"中"_s.repeated(3999);
        // 8000 single-byte characters fill the width exactly, so nothing is cut.
        QTest::newRow("exactly the width") << u"x"_s.repeated(8000) << u"x"_s.repeated(8000);
    }

    void gbkCuts()
    {
        QFETCH(QString, value);
        QFETCH(QString, stored);
        TClientDataSet dataSet;
        QString errText;
        // The second key is "b" plus fifteen Chinese characters, 1 + 30 = 31 bytes. Field names
        // are kept to 30 bytes (see fieldNameCuts), and 30 would split a character, so only
        // fourteen remain (29 bytes).
        const JsonValue array = parsed(u"[{\"a\":\"%1\",\"b一二三四五六七八九十一二三四五\":1}]"_s.arg(value));
        QVERIFY2(cdsLoadJsonData(dataSet, array, errText), qPrintable(errText));
        QCOMPARE(dataSet.textAt(0, 0), stored);
        QCOMPARE(dataSet.fieldDefs().at(1).name, u"b一二三四五六七八九十一二三四"_s);
    }

    void fieldNameCuts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        // 35 one-byte characters are cut to the 30-byte name limit.
        QTest::newRow("35 ASCII") << u"a"_s.repeated(35) << u"a"_s.repeated(30);
        QTest::newRow("30 ASCII kept") << u"b"_s.repeated(30) << u"b"_s.repeated(30);
        // Sixteen two-byte characters make 32 bytes. Fifteen make exactly 30 and are kept.
        QTest::newRow("16 Chinese") << u"中"_s.repeated(16) << u"中"_s.repeated(15);
        // At four bytes each, seven characters make 28 bytes and an eighth would make 32, so seven
        // remain.
        QTest::newRow("four-byte characters") << u"\u0100"_s.repeated(10) << u"\u0100"_s.repeated(7);
        // 1 + 15 × 2 = 31 bytes. The cut falls inside the fifteenth character, which is dropped as
        // a whole (29 bytes).
        QTest::newRow("mixed, no split") << u"a"_s + u"中"_s.repeated(15) << u"a"_s + u"中"_s.repeated(14);
    }

    void fieldNameCuts()
    {
        QFETCH(QString, key);
        QFETCH(QString, field);
        TClientDataSet dataSet;
        QString errText;
        JsonValue array;
        QVERIFY(array.parse(QString(u"[{\""_s + key + u"\":\"v\"}]"_s)));
        QVERIFY2(cdsLoadJsonData(dataSet, array, errText), qPrintable(errText));
        QCOMPARE(dataSet.fieldDefs().at(0).name, field);
        QCOMPARE(dataSet.textAt(0, 0), u"v"_s);
    }

    void jsonFieldsIgnoreCase()
    {
        TClientDataSet dataSet;
        QString errText;
        // The second object's "A" matches field "a" without regard to case, so its value goes into
        // the first column. Only "b" adds a field.
        QVERIFY(
            cdsLoadJsonData(dataSet, parsed(QString::fromUtf8("[{\"a\":\"1\"},{\"A\":\"2\",\"b\":\"3\"}]")), errText));
        QCOMPARE(dataSet.fieldCount(), 2);
        QCOMPARE(column(dataSet, 0), (QStringList {u"1"_s, u"2"_s}));
        // The first record never set "b", so its cell reads as a null QString.
        QCOMPARE(column(dataSet, 1), (QStringList {QString(), u"3"_s}));
        // An empty array is no failure and no data.
        QVERIFY(!cdsLoadJsonData(dataSet, parsed(u"[]"_s), errText));
        // cdsLoadJsonData returns false for an empty array but leaves errText empty, so callers
        // must tell "no data" apart from a failure by the text.
        QVERIFY(errText.isEmpty());
    }

    // Every key of the first object adds a field; later objects add only names not yet taken.
    void firstObjectNamesEveryField_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("errText"); // empty: loads
        const QString longKey = u"k"_s.repeated(30);
        // Duplicates in the first object fail even when the key is written identically, and the
        // error names the repeated key.
        QTest::newRow("same key twice") << u"[{\"a\":1,\"a\":2}]"_s << u"数据集转换失败：Duplicate field name 'a'"_s;
        QTest::newRow("key in another case")
            << u"[{\"a\":1,\"A\":2}]"_s << u"数据集转换失败：Duplicate field name 'A'"_s;
        // Both keys start with the same 30 characters. Cutting at the 30-byte limit makes them one
        // name, so the second is refused as a duplicate of the cut name.
        QTest::newRow("long keys cut alike")
            << u"[{\"%1x\":1,\"%1y\":2}]"_s.arg(longKey) << u"数据集转换失败：Duplicate field name '%1'"_s.arg(longKey);
        // From the second object on, a name already taken, in either case, is simply filled in
        // rather than refused.
        QTest::newRow("later object repeats a name") << u"[{\"a\":1},{\"A\":2,\"a\":3}]"_s << QString();
    }

    void firstObjectNamesEveryField()
    {
        QFETCH(QString, json);
        QFETCH(QString, errText);
        TClientDataSet dataSet;
        QString gotErrText;
        // The returned flag must be true exactly when no error text is expected, and the text must
        // match as well, so a failure with the wrong message still fails the row.
        QCOMPARE(cdsLoadJsonData(dataSet, parsed(json), gotErrText), errText.isEmpty());
        QCOMPARE(gotErrText, errText);
    }

    void markerFileShowsBox_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::newRow("with marker") << true;
        QTest::newRow("without marker") << false;
    }

    void markerFileShowsBox()
    {
        QFETCH(bool, marker);
        QTemporaryDir dir;
        // The program directory is pointed at the temporary directory, which is where the marker
        // file is looked for. cleanup resets it afterwards.
        AppPaths::setProgramDirForTesting(dir.path());
        if (marker) {
            QFile file(dir.filePath(u"ChangeJsonResult.ini"_s));
            // Opening write-only creates an empty file, and only its existence is tested. QFile
            // closes it when the block ends.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QStringList shown;
        // The hook records the shown text and answers Ok, so no real dialog blocks the test.
        MessageBoxHook::install([&shown](int, const QString&, const QString& text) {
            shown << text;
            return MsgBox::Ok;
        });
        TClientDataSet dataSet;
        QString errText;
        // The second element is a string, not an object, so loading fails at element 2.
        const JsonValue array = parsed(u"[{\"a\":1},\"x\"]"_s);
        QVERIFY(!LoadJsonDataset(dataSet, &array, errText));
        QCOMPARE(errText, u"数据集转换失败：第2个元素不是JSON对象"_s);
        // The box is shown only when the marker file exists. Its text is the same error prefixed
        // with a fixed label, while errText carries the plain error either way.
        QCOMPARE(shown,
            marker ? QStringList {u"TWebSocketServer.cdsLoadJsonData数据集转换失败：第2个元素不是JSON对象"_s}
                   : QStringList());
    }

    void xmlLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("element") << u"<NAME>张三</NAME>"_s << true << u"NAME"_s << u"张三"_s;
        QTest::newRow("empty element") << u"<NAME></NAME>"_s << true << u"NAME"_s << QString();
        // ParseXmlElement takes everything between the first "<" and the first ">" as the name, so
        // a self-closing slash or attributes stay part of it.
        QTest::newRow("self-closing keeps the slash") << u"<NAME/>"_s << true << u"NAME/"_s << QString();
        QTest::newRow("attributes stay in the name") << u"<A b=\"1\">x</A>"_s << true << u"A b=\"1\""_s << u"x"_s;
        // The value stops at the first "</" whatever tag follows, so a mismatched closing tag is
        // not noticed here.
        QTest::newRow("value up to the first closing tag") << u"<A>x</B></A>"_s << true << u"A"_s << u"x"_s;
        // A line without a closing tag is still accepted, with an empty value.
        QTest::newRow("no closing tag") << u"<A>x"_s << true << u"A"_s << QString();
        // A line without a bracket is refused, and the name and value outputs are not checked.
        QTest::newRow("no bracket") << u"text"_s << false << QString() << QString();
    }

    void xmlLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, accepted);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QString gotName;
        QString gotValue;
        QCOMPARE(ParseXmlElement(line, gotName, gotValue), accepted);
        if (accepted) {
            QCOMPARE(gotName, name);
            QCOMPARE(gotValue, value);
        }
    }

    void readXmlLine()
    {
        // Leading blanks and tabs, a CR before LF, and trailing blanks are all dropped. The last
        // line has no newline and is returned trimmed.
        const QString text = u"  <A>1</A>\r\n\t<B/>  \nlast "_s;
        QStringView rest(text);
        QCOMPARE(ReadXmlLine(rest).toString(), u"<A>1</A>"_s);
        QCOMPARE(ReadXmlLine(rest).toString(), u"<B/>"_s);
        QCOMPARE(ReadXmlLine(rest).toString(), u"last"_s);
        // After the last line the view is fully consumed, which is how a caller knows to stop
        // reading.
        QVERIFY(rest.isEmpty());
    }

    // Every record has a cell per field: many keys spread over many records must not grow without bound.
    // The boundaries are checked against a lowered limit; sets at the real one take seconds and a third of a
    // gigabyte (tst_datasetconversion_fullsize). Refusals at the real limit come before any set is built.
    void cellLimit_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<qint64>("limit"); // 0: MaxDataSetCells
        QTest::addColumn<int>("fields");
        QTest::addColumn<int>("records"); // index entries for "index"
        QTest::addColumn<bool>("loads");
        // 50 fields × 400 records = 20000 cells, exactly the lowered limit, so the set loads. One
        // more record gives 20050 and is refused.
        QTest::newRow("json at the limit") << u"json"_s << qint64(20000) << 50 << 400 << true;
        QTest::newRow("json over the limit") << u"json"_s << qint64(20000) << 50 << 401 << false;
        QTest::newRow("xml at the limit") << u"xml"_s << qint64(20000) << 50 << 400 << true;
        QTest::newRow("xml over the limit") << u"xml"_s << qint64(20000) << 50 << 401 << false;
        // ExpandIndexList adds the XH field, so 199 + 1 = 200 fields × 100 entries = 20000 cells.
        // With 200 fields it is 201 × 100 = 20100, which is over.
        QTest::newRow("index list at the limit") << u"index"_s << qint64(20000) << 199 << 100 << true;
        QTest::newRow("index list over the limit") << u"index"_s << qint64(20000) << 200 << 100 << false;
        // 5000 × 4001 cells exceeds MaxDataSetCells. This row and the next check the real limit
        // without building a set that large.
        QTest::newRow("json over the real limit") << u"json"_s << qint64(0) << 5000 << 4001 << false;
        QTest::newRow("index list over the real limit") << u"index"_s << qint64(0) << 200 << 100000 << false;
    }

    void cellLimit()
    {
        QFETCH(QString, form);
        QFETCH(qint64, limit);
        QFETCH(int, fields);
        QFETCH(int, records);
        QFETCH(bool, loads);
        setMaxDataSetCellsForTesting(limit);
        // The guard restores the real limit even when a QCOMPARE returns early, so later tests
        // never run under the lowered one.
        const auto restore = qScopeGuard([] { setMaxDataSetCellsForTesting(0); });
        // The expected refusal text carries whichever limit is in force: the lowered one, or
        // MaxDataSetCells when limit is 0.
        const QString tooMany = u"数据集超过%1个单元格"_s.arg(limit > 0 ? limit : MaxDataSetCells);
        TClientDataSet dataSet;
        QString errText;
        if (form == u"xml"_s) {
            // The first row names every field, the others are empty.
            QString xml = u"<ROWSET>\n<ROW>\n"_s;
            for (int f = 0; f < fields; ++f) {
                xml += u"<F%1>v</F%1>\n"_s.arg(f);
            }
            // records - 1 empty rows follow the first, so the cell count is fields × records while
            // the text stays small.
            xml += u"</ROW>\n"_s + u"<ROW>\n</ROW>\n"_s.repeated(records - 1) + u"</ROWSET>"_s;
            QCOMPARE(LoadXmlDataset(dataSet, xml, false, errText), loads);
            QCOMPARE(errText, loads ? QString() : u"加载失败："_s + tooMany);
            return;
        }
        // The first object names every field, the others are empty.
        QStringList keys;
        for (int f = 0; f < fields; ++f) {
            keys << u"\"F%1\":\"v\""_s.arg(f);
        }
        // The index form loads a single record whose first object names all the fields. The cells
        // then come from the entries that ExpandIndexList adds.
        const int objects = form == u"json"_s ? records : 1;
        const QString json = u"[{"_s + keys.join(u',') + u"}"_s + u",{}"_s.repeated(objects - 1) + u"]"_s;
        QString loadError;
        const bool loaded = cdsLoadJsonData(dataSet, parsed(json), loadError);
        if (form == u"json"_s) {
            QCOMPARE(loaded, loads);
            QCOMPARE(loadError, loads ? QString() : u"数据集转换失败："_s + tooMany);
            if (loads) {
                QCOMPARE(dataSet.recordCount(), records);
            }
            return;
        }
        QVERIFY2(loaded, qPrintable(loadError));
        // "1-N" expands to N entries, one record each.
        const QString indexText = u"1-%1"_s.arg(records);
        if (!loads) {
            // ExpandIndexList reports the refusal by throwing EConversionError instead of
            // returning a flag.
            QVERIFY_THROWS_EXCEPTION(EConversionError, ExpandIndexList(dataSet, indexText));
            return;
        }
        ExpandIndexList(dataSet, indexText);
        QCOMPARE(dataSet.recordCount(), records);
        // Index expansion adds exactly one field, XH, after the loaded ones.
        QCOMPARE(dataSet.fieldCount(), fields + 1);
    }

    // A quotation mark in a value would end the packet attribute early.
    void xmlQuotationMark()
    {
        TClientDataSet dataSet;
        QString errText;
        // The loader decodes &lt; and &gt; in a value but keeps raw quotation marks as they stand.
        QVERIFY2(cdsLoadXmlData(dataSet, u"<ROW>\n<A>a \"b\" &lt;c&gt;</A>\n</ROW>"_s, errText), qPrintable(errText));
        QCOMPARE(dataSet.textAt(0, 0), u"a \"b\" <c>"_s);
        // Quotation marks become &quot;, and the already escaped "&amp;" passes through unchanged.
        QCOMPARE(packetAttributeValue(u"\"x\"&amp;"_s), u"&quot;x&quot;&amp;"_s);
    }

    void decompress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inflated"); // null: fails
        const QString xml = u"<ROW><名称>值</名称></ROW>"_s;
        // This is the form that sentText makes: GBK bytes, zlib, then Base64.
        const QString b64 = QString::fromLatin1(deflated(Text::toGbk(xml)).toBase64());
        QTest::newRow("whole groups") << b64 << xml;
        // A zlib stream of UTF-8 bytes decodes to the same text, so both encodings are accepted.
        QTest::newRow("UTF-8 bytes") << QString::fromLatin1(deflated(xml.toUtf8()).toBase64()) << xml;
        // These GBK bytes also form well-formed two-byte UTF-8 sequences.
        const QString gbkLikeUtf8 = u"<ROW><A>一位</A><B>ok</B></ROW>"_s;
        QTest::newRow("GBK that reads as UTF-8 too")
            << QString::fromLatin1(deflated(Text::toGbk(gbkLikeUtf8)).toBase64()) << gbkLikeUtf8;
        // The two UTF-8 bytes of é are read as one GBK character, U+8305. A text whose only
        // non-ASCII sequences are two bytes long is therefore taken as GBK.
        QTest::newRow("UTF-8 with two-byte characters only")
            << QString::fromLatin1(deflated(u"<A>\u00e9</A>"_s.toUtf8()).toBase64()) << u"<A>\u8305</A>"_s;
        // Two trailing characters do not make a whole four-character Base64 group, and they are
        // ignored rather than refused.
        QTest::newRow("incomplete last group ignored") << b64 + u"QQ"_s << xml;
        QTest::newRow("not Base64") << u"****"_s << QString();
        QTest::newRow("not zlib") << QString::fromLatin1(QByteArray("plain text!!").toBase64()) << QString();
        QTest::newRow("truncated stream")
            << QString::fromLatin1(deflated(QByteArray(5000, 'x')).left(8).toBase64()) << QString();
        // Characters outside Latin-1 cannot be Base64, so the text is refused before any
        // inflating.
        QTest::newRow("non-Latin character") << u"中文字符"_s << QString();
    }

    void decompress()
    {
        QFETCH(QString, text);
        QFETCH(QString, inflated);
        // A null expected text marks a row where DecompressText must throw EConversionError.
        if (inflated.isNull()) {
            QVERIFY_THROWS_EXCEPTION(EConversionError, DecompressText(text));
            return;
        }
        QCOMPARE(DecompressText(text), inflated);
        // The row set read piece by piece decodes its text the same way.
        if (inflated.startsWith(u"<ROW>"_s)) {
            TClientDataSet dataSet;
            QString errText;
            // Passing true makes LoadXmlDataset treat the text as compressed and read it piece by
            // piece.
            QVERIFY2(LoadXmlDataset(dataSet, text, true, errText), qPrintable(errText));
            QCOMPARE(dataSet.recordCount(), 1);
            // section picks the text between the second ">" and the next "<". For
            // "<ROW><名称>值</名称></ROW>" that is "值", the single value of the single field.
            QCOMPARE(dataSet.textAt(0, 0), inflated.section(u'>', 2, 2).section(u'<', 0, 0));
        }
    }

    void indexList_data()
    {
        QTest::addColumn<QString>("indexText");
        QTest::addColumn<QStringList>("indexes"); // {"<throws>"} for a failure
        const QStringList throws {u"<throws>"_s};
        // Each entry is kept once, in first-seen order: 3, then 1 and 2 from the range, and the
        // repeated 2 is dropped. The descending range 5-4 adds nothing.
        QTest::newRow("ranges and duplicates") << u"3,1-2,2,5-4"_s << QStringList {u"3"_s, u"1"_s, u"2"_s};
        // Text entries are compared without regard to case, and the first spelling is the one
        // kept.
        QTest::newRow("text items, case ignored") << u"a,B,A,b"_s << QStringList {u"a"_s, u"B"_s};
        // Quotes keep a comma and a blank inside one entry. Outside quotes a blank separates
        // entries, just as a comma does.
        QTest::newRow("quoted item with comma and blank") << u"\"x, y\" z"_s << QStringList {u"x, y"_s, u"z"_s};
        // Inside quotes a range may have blanks around its dash. They are trimmed from both
        // bounds.
        QTest::newRow("range parts trimmed") << u"\"2 - 3\""_s << QStringList {u"2"_s, u"3"_s};
        // Entries are cut to 10 bytes: eleven digits keep ten, and six two-byte characters keep
        // five (10 bytes).
        QTest::newRow("index cut at 10 bytes")
            << u"12345678901,中文中文中文"_s << QStringList {u"1234567890"_s, u"中文中文中"_s};
        QTest::newRow("commas only") << u",,,"_s << QStringList {};
        QTest::newRow("range read as numbers, item kept as written")
            << u"01-02,007,2"_s << QStringList {u"1"_s, u"2"_s, u"007"_s};
        // Unquoted blanks around the dash are refused, unlike the quoted row above.
        QTest::newRow("blanks around the dash") << u"1 - 3"_s << throws;
        QTest::newRow("leading dash") << u"-1"_s << throws;
        QTest::newRow("range part not a number") << u"1-x"_s << throws;
        // The trailing 100000 repeats the range's last entry, so the list holds exactly
        // MaxIndexEntries entries.
        QTest::newRow("largest list") << u"1-100000,100000"_s << QStringList {u"100000 entries"_s};
        // "0" is new and would be entry number MaxIndexEntries + 1, so the list is refused.
        QTest::newRow("one past the largest") << u"1-100000,0"_s << throws;
        QTest::newRow("huge range") << u"1-2000000000"_s << throws;
    }

    void indexList()
    {
        QFETCH(QString, indexText);
        QFETCH(QStringList, indexes);
        TClientDataSet dataSet;
        QString errText;
        // The set starts with one record whose field v holds "x". Expansion gives every entry
        // record a copy of that value.
        QVERIFY(cdsLoadJsonData(dataSet, parsed(u"[{\"v\":\"x\"}]"_s), errText));
        if (indexes == QStringList {u"<throws>"_s}) {
            QVERIFY_THROWS_EXCEPTION(EConversionError, ExpandIndexList(dataSet, indexText));
            return;
        }
        ExpandIndexList(dataSet, indexText);
        // XH is added as field 1, after the loaded field, with width IndexFieldWidth.
        QCOMPARE(dataSet.fieldDefs().at(1).name, u"XH"_s);
        QCOMPARE(dataSet.fieldDefs().at(1).size, IndexFieldWidth);
        // This row stands for a 100000-entry list, too long to spell out, so only the count and
        // the last entry are checked.
        if (indexes == QStringList {u"100000 entries"_s}) {
            QCOMPARE(dataSet.recordCount(), MaxIndexEntries);
            QCOMPARE(dataSet.textAt(MaxIndexEntries - 1, 1), u"100000"_s);
            return;
        }
        // The records are replaced by one per entry. A list with no entries, such as commas only,
        // leaves no records at all.
        QCOMPARE(column(dataSet, 1), indexes);
        QCOMPARE(column(dataSet, 0), QStringList(indexes.size(), u"x"_s));
    }

    // The packet built from the lines must be well-formed XML; otherwise the set does not load.
    void xmlPacketMustBeWellFormed_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("values"); // "FIELDS|value,value;value,..." of the loaded set, or empty: fails
        // The name "A/" kept from a self-closing line is no valid XML name, so the built packet
        // fails to parse.
        QTest::newRow("self-closing element") << u"<ROWSET><ROW><A/></ROW></ROWSET>"_s << QString();
        QTest::newRow("name starting with a digit") << u"<ROW><1A>x</1A></ROW>"_s << QString();
        QTest::newRow("attributes in the name") << u"<ROW><A b=\"1\">x</A></ROW>"_s << QString();
        QTest::newRow("empty name") << u"<ROW><>x</></ROW>"_s << QString();
        QTest::newRow("raw < in a value") << u"<ROW><A>a<b</A></ROW>"_s << QString();
        QTest::newRow("raw & in a value") << u"<ROW><A>a & b</A></ROW>"_s << QString();
        QTest::newRow("unknown entity") << u"<ROW><A>&nbsp;</A></ROW>"_s << QString();
        QTest::newRow("reference to a control character") << u"<ROW><A>&#1;</A></ROW>"_s << QString();
        QTest::newRow("raw control character") << u"<ROW><A>a\u0002b</A></ROW>"_s << QString();
        // Records that hold no field give a set with no fields, which does not load.
        QTest::newRow("records without fields") << u"<ROWSET><ROW></ROW><ROW></ROW></ROWSET>"_s << QString();
        QTest::newRow("one name twice in a record") << u"<ROW><A>1</A><A>2</A></ROW>"_s << QString();
        // Values stay after </ROW>, so the next record already holds A, and a second A in it is a
        // duplicate.
        QTest::newRow("values kept after </ROW> repeat a name") << u"<ROW><A>1</A></ROW><A>2</A></ROW>"_s << QString();
        QTest::newRow("references") << u"<ROW><A>&#x4E2D;&#25991;&amp;&lt;&gt;&apos;&quot;</A></ROW>"_s
                                    << u"A|中文&<>'\""_s;
        // Field names match without regard to case, so a and A share one field, and the later
        // value overwrites the earlier.
        QTest::newRow("names differing in case share a field, the later wins")
            << u"<ROW><A>1</A><a>2</a></ROW>"_s << u"A|2"_s;
        QTest::newRow("Chinese names, empty value, no closing tag")
            << u"<ROW><名称>张三</名称><备注></备注><城市>宁波\n</ROW>"_s << u"名称,备注,城市|张三,,"_s;
        // A raw "<" in a value with no closing tag gives an empty value instead of a parse
        // failure.
        QTest::newRow("raw < with no closing tag is no value") << u"<ROW><A>x<y\n</ROW>"_s << u"A|"_s;
        QTest::newRow("no records, no fields") << u"<ROWSET></ROWSET>"_s << u"|"_s;
        QTest::newRow("blanks inside a value kept") << u"<ROW><A> x </A></ROW>"_s << u"A| x "_s;
        QTest::newRow("declaration and CR LF lines skipped")
            << u"<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n<ROW>\r\n<A>1</A>\r\n</ROW>\r\n</ROWSET>"_s
            << u"A|1"_s;
        // Only the upper-case ROW tags mark records. Lower-case rowset and row become fields, and
        // no record is ever emitted.
        QTest::newRow("row tags match in case only") << u"<rowset><row><A>1</A></row></rowset>"_s << u"rowset,row,A|"_s;
        QTest::newRow("<ROW> clears values read before it") << u"<A>0</A><ROW><B>1</B></ROW>"_s << u"A,B|,1"_s;
        // The first </ROW> stores A=1 and keeps it, so the second record holds A=1 and B=2.
        QTest::newRow("without <ROW> values carry over") << u"<A>1</A></ROW><B>2</B></ROW>"_s << u"A,B|1,;1,2"_s;
        QTest::newRow("> in a value") << u"<ROW><A>a>b</A><B>x</B></ROW>"_s << u"A,B|a>b,x"_s;
    }

    void xmlPacketMustBeWellFormed()
    {
        QFETCH(QString, xml);
        QFETCH(QString, values);
        // Each row runs twice, as plain text and as GBK-zlib-Base64, and both must give the same
        // outcome.
        for (const bool compress : {false, true}) {
            TClientDataSet dataSet;
            QString errText;
            const QString text = sentText(xml, compress);
            // Base64 never holds "#", so this branch is taken only by plain texts with character
            // references. Those rows are therefore checked for their values only in compressed
            // form.
            if (text.contains(u'#')) {
                // A plain text with "#" anywhere is no data at all.
                QVERIFY(LoadXmlDataset(dataSet, text, compress, errText));
                QCOMPARE(dataSet.fieldCount(), 0);
                continue;
            }
            const bool loaded = LoadXmlDataset(dataSet, text, compress, errText);
            QVERIFY2(loaded == !values.isEmpty(), qPrintable(errText));
            if (!loaded) {
                // A refused packet reports the parser's message with its line, behind the loader's
                // failure prefix.
                QVERIFY2(errText.startsWith(u"加载失败：Invalid data packet (line "_s), qPrintable(errText));
                continue;
            }
            QStringList names;
            for (const FieldDef& def : dataSet.fieldDefs()) {
                names << def.name;
            }
            QStringList rows;
            for (int row = 0; row < dataSet.recordCount(); ++row) {
                // The first field starts each record's text, and the other fields follow,
                // comma-separated.
                rows << column(dataSet, 0).at(row);
                for (int field = 1; field < dataSet.fieldCount(); ++field) {
                    rows.last() += u","_s + dataSet.textAt(row, field);
                }
            }
            // Records are joined by ";" after the "|" that follows the field names, giving the
            // same form as the expected strings in the table.
            QCOMPARE(names.join(u',') + u"|"_s + rows.join(u';'), values);
        }
    }

    // A text that is no row set at all is refused as a whole, plain or compressed; the loader's tolerance of
    // lines without a closing tag, of letter case and of rows without a ROWSET stays.
    void xmlThatIsNoRowSet_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("fault"); // empty: not refused as a whole (it may still fail to load)
        QTest::newRow("plain text") << u"this is not xml"_s << u"数据集不是XML：没有XML元素"_s;
        QTest::newRow("JSON rows") << u"[{\"A\":1}]"_s << u"数据集不是XML：没有XML元素"_s;
        QTest::newRow("a number") << u"42"_s << u"数据集不是XML：没有XML元素"_s;
        QTest::newRow("cut after <ROW>") << u"<ROWSET><ROW>"_s << u"数据集不是XML：第2行的<ROW>没有</ROW>"_s;
        QTest::newRow("cut inside the last row")
            << u"<ROWSET>\n<ROW>\n<A>1</A>\n</ROW>\n<ROW>\n<A>2</A>"_s << u"数据集不是XML：第5行的<ROW>没有</ROW>"_s;
        QTest::newRow("a row without its end")
            << u"<ROW><A>1</A><ROW><A>2</A></ROW>"_s << u"数据集不是XML：第1行的<ROW>没有</ROW>"_s;
        QTest::newRow("closed by another element") << u"<a>1</b>"_s << u"数据集不是XML：第1行的<a>以</b>结束"_s;
        QTest::newRow("closed by another element in a row")
            << u"<ROW>\n<NAME>张三</CITY>\n</ROW>"_s << u"数据集不是XML：第2行的<NAME>以</CITY>结束"_s;
        // The checks that follow are looser than the parser's: a closing tag in another case, a
        // blank before ">", attributes and a missing closing tag are not refused as a whole.
        QTest::newRow("closing tag in another case") << u"<ROW><Name>1</NAME></ROW>"_s << QString();
        QTest::newRow("blank before >") << u"<ROW><A>1</A ></ROW>"_s << QString();
        QTest::newRow("attributes") << u"<ROW><A b=\"1\">x</A></ROW>"_s << QString();
        QTest::newRow("no closing tag") << u"<ROW><A>x\n</ROW>"_s << QString();
        QTest::newRow("rows without ROWSET") << u"<ROW><A>1</A></ROW><ROW><A>2</A></ROW>"_s << QString();
        QTest::newRow("no ROWSET end") << u"<ROWSET><ROW><A>1</A></ROW>"_s << QString();
        QTest::newRow("only a declaration and an empty ROWSET")
            << u"<?xml version=\"1.0\"?><ROWSET></ROWSET>"_s << QString();
    }

    void xmlThatIsNoRowSet()
    {
        QFETCH(QString, xml);
        QFETCH(QString, fault);
        for (const bool compress : {false, true}) {
            TClientDataSet dataSet;
            QString errText;
            const QString text = sentText(xml, compress);
            QString thrown;
            try {
                // Refusal of the whole text is reported by throwing EConversionError, whatever the
                // returned flag. Other load failures are not checked here.
                LoadXmlDataset(dataSet, text, compress, errText);
            } catch (const EConversionError& e) {
                thrown = e.message();
            }
            // Both are null when nothing was thrown and no fault was expected.
            QCOMPARE(thrown, fault);
        }
    }

    // A row set read piece by piece stores exactly what loading its data packet stores.
    void xmlStoresWhatItsPacketStores()
    {
        // The fixed seed makes the random choices, and so the row set, the same on every run.
        QRandomGenerator random(7);
        const QStringList names {u"NAME"_s, u"城市"_s, u"Remark"_s, u"x.y-z"_s};
        // The samples cover a null value, escaped text, an ASCII value over the 8000 width, 4100
        // two-byte characters (8200 GBK bytes) and a tab.
        const QStringList samples {u"张三"_s,
            QString(),
            u"a \"quoted\" &amp; 中文"_s,
            u"x"_s.repeated(9000),
            u"宁"_s.repeated(4100),
            u"tab\there"_s,
            u"😀 &lt;"_s};
        QString xml = u"<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n"_s;
        QStringList fields;
        QList<QList<QPair<QString, QString>>> rows;
        for (int r = 0; r < 3000; ++r) {
            // Odd records are written without line breaks inside, and even ones with CR LF after
            // each line, so both layouts are read.
            xml += r % 2 ? u"<ROW>"_s : u"<ROW>\r\n"_s;
            QList<QPair<QString, QString>> row;
            for (const QString& name : names) {
                // About one name in five is left out of a record, so records differ in which
                // fields they hold.
                if (random.bounded(5) == 0) {
                    continue;
                }
                const QString value = samples.at(random.bounded(samples.size()));
                xml += u"<"_s + name + u">"_s + value + u"</"_s + name + (r % 2 ? u">"_s : u">\r\n"_s);
                // Fields are declared in the order of their first appearance, which the loader is
                // expected to follow as well.
                if (!fields.contains(name)) {
                    fields << name;
                }
                QString decoded = value;
                // Only &amp; and &lt; occur in the samples, so these two replacements give what
                // the loader stores after decoding.
                decoded.replace(u"&amp;"_s, u"&"_s).replace(u"&lt;"_s, u"<"_s);
                row.append({name, decoded});
            }
            xml += u"</ROW>\r\n"_s;
            rows.append(row);
        }
        xml += u"</ROWSET>"_s;
        TClientDataSet expected;
        QString error;
        // The expected set is built by the ordinary packet loader from handBuiltPacket, and then
        // compared byte for byte through data().
        QVERIFY2(expected.setXmlData(handBuiltPacket(fields, rows), &error), qPrintable(error));
        // Plain, compressed from GBK (Windows pages) and compressed from UTF-8 (browsers).
        const QList<std::pair<bool, QByteArray>> forms {
            {false, QByteArray()}, {true, Text::toGbk(xml)}, {true, xml.toUtf8()}};
        for (const auto& [compress, bytes] : forms) {
            TClientDataSet dataSet;
            QString errText;
            const QString text = compress ? QString::fromLatin1(deflated(bytes).toBase64()) : xml;
            QVERIFY2(LoadXmlDataset(dataSet, text, compress, errText), qPrintable(errText));
            QCOMPARE(dataSet.recordCount(), 3000);
            QVERIFY(dataSet.data() == expected.data());
        }
    }

    // Lines longer than the reader holds at once are read as they come, with the same outcome.
    void xmlLongLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("value"); // null: the set does not load; "<skipped>": the line is skipped
        // 3 << 20 is 3145728 characters, a line far longer than one piece of the reader.
        const QString x = u"x"_s.repeated(3 << 20);
        // The value is cut at FieldWidth characters, so the &amp; at its far end never reaches the
        // field.
        QTest::newRow("long value, cut") << u"<NOTE>"_s + x + u"&amp;</NOTE>"_s << u"x"_s.repeated(FieldWidth);
        // At two GBK bytes each, FieldWidth / 2 characters fill the width.
        QTest::newRow("long Chinese value, cut")
            << u"<NOTE>"_s + u"宁"_s.repeated(3 << 20) + u"</NOTE>"_s << u"宁"_s.repeated(FieldWidth / 2);
        // Each reference counts as one decoded character, so "<&" plus FieldWidth - 2 x's fill the
        // width.
        QTest::newRow("reference at the start")
            << u"<NOTE>&lt;&amp;"_s + x + u"</NOTE>"_s << u"<&"_s + u"x"_s.repeated(FieldWidth - 2);
        // A raw "<" or a bad reference is refused even far past the part that is kept.
        QTest::newRow("raw < deep inside") << u"<NOTE>"_s + x + u"<"_s + x + u"</NOTE>"_s << QString();
        QTest::newRow("bad reference deep inside") << u"<NOTE>"_s + x + u"&nope;"_s + x + u"</NOTE>"_s << QString();
        // An empty but non-null value: the set loads with an empty cell.
        QTest::newRow("raw < without a closing tag is no value") << u"<NOTE>"_s + x + u"<"_s + x << QString(u""_s);
        // A line holding "?xml" anywhere is skipped like a declaration, even far inside a value.
        QTest::newRow("?xml deep inside") << u"<NOTE>"_s + x + u"?xml"_s + x + u"</NOTE>"_s << u"<skipped>"_s;
        QTest::newRow("?xml after the value") << u"<NOTE>v</NOTE>"_s + x + u"?xml"_s << u"<skipped>"_s;
        // A line that does not start with "<" is skipped, even when an element follows later on
        // it.
        QTest::newRow("text, not an element") << x + u"<NOTE>v</NOTE>"_s << u"<skipped>"_s;
    }

    void xmlLongLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, value);
        const QString xml = u"<ROWSET>\n<ROW>\n<A>1</A>\n"_s + line + u"\n</ROW>\n</ROWSET>"_s;
        for (const bool compress : {false, true}) {
            TClientDataSet dataSet;
            QString errText;
            const QString text = sentText(xml, compress);
            const bool loaded = LoadXmlDataset(dataSet, text, compress, errText);
            QCOMPARE(loaded, !value.isNull());
            if (!loaded) {
                QVERIFY2(errText.startsWith(u"加载失败：Invalid data packet (line 4)"_s), qPrintable(errText));
                continue;
            }
            QCOMPARE(dataSet.recordCount(), 1);
            if (value == u"<skipped>"_s) {
                // A skipped line adds no field, so only A remains.
                QCOMPARE(dataSet.fieldCount(), 1);
                continue;
            }
            QCOMPARE(dataSet.fieldCount(), 2);
            QCOMPARE(dataSet.textAt(0, 1), value);
        }
    }

    // A string gives its characters, any other value its JSON text.
    void jsonValueTexts_data()
    {
        QTest::addColumn<QString>("value"); // the JSON text of the value
        QTest::addColumn<QString>("text"); // what the field holds
        // Numbers are stored as written, so the exponent form and the trailing zero are kept.
        QTest::newRow("number as written") << u"1E5"_s << u"1E5"_s;
        QTest::newRow("trailing zero kept") << u"-0.10"_s << u"-0.10"_s;
        QTest::newRow("Boolean") << u"false"_s << u"false"_s;
        QTest::newRow("array or object written without blanks")
            << u"{ \"k\" : [ 1 , \"中\" ] }"_s << u"{\"k\":[1,\"中\"]}"_s;
        QTest::newRow("strings inside written again") << u"[\"a\\\"b\\/c\\u4e2d\\n\"]"_s << u"[\"a\\\"b/c中\\n\"]"_s;
        // A string value at the top level stores its unescaped characters.
        QTest::newRow("string unescaped") << u"\"a\\\"b\\/c\\u4e2d\""_s << u"a\"b/c中"_s;
        QTest::newRow("empty object") << u"{}"_s << u"{}"_s;
    }

    void jsonValueTexts()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        TClientDataSet dataSet;
        QString errText;
        QVERIFY2(cdsLoadJsonData(dataSet, parsed(u"[{\"v\":%1}]"_s.arg(value)), errText), qPrintable(errText));
        QCOMPARE(dataSet.textAt(0, 0), text);
    }

    // A JSON set built straight into its columns stores what the edit buffer stores.
    void jsonStoresWhatEditingStores()
    {
        // The second object's "b" and "A" fall into fields B and a. JSON null is stored as its
        // text, and a nested object as compact JSON.
        const QString json = u"[{\"a\":\"1\",\"B\":2.50,\"c\":null},{\"b\":\"\",\"A\":true,\"d\":{\"k\":[1]}},"
                             "{\"c\":\"%1\",\"a\":\"中\"}]"_s.arg(u"宁"_s.repeated(4100));
        TClientDataSet converted;
        QString errText;
        QVERIFY2(cdsLoadJsonData(converted, parsed(json), errText), qPrintable(errText));
        TClientDataSet edited;
        // The edit buffer gets the fields in the order the conversion creates them: first
        // appearance, first spelling.
        for (const QString& name : {u"a"_s, u"B"_s, u"c"_s, u"d"_s}) {
            edited.addFieldDef(name, FieldType::String, FieldWidth);
        }
        QVERIFY(edited.createDataSet());
        // An empty JSON string and a key missing from an object are both written as a null
        // QString, so they must store alike.
        const QList<QStringList> rows {{u"1"_s, u"2.50"_s, u"null"_s, QString()},
            {u"true"_s, QString(), QString(), u"{\"k\":[1]}"_s},
            {u"中"_s, QString(), u"宁"_s.repeated(4100), QString()}};
        for (const QStringList& row : rows) {
            QVERIFY(edited.append());
            for (int f = 0; f < row.size(); ++f) {
                QVERIFY(edited.setText(f, row.at(f)));
            }
            QVERIFY(edited.post());
        }
        // data() is compared byte for byte, so any difference in how cells are stored fails the
        // test.
        QVERIFY(converted.data() == edited.data());
    }

    // Conversions share one memory budget: over it a conversion waits for room, then fails.
    void budgetWaitsThenFails()
    {
        // The limit is two steps, and a conversion waits at most 200 ms for room.
        ConversionBudget budget(ConversionBudget::StepBytes * 2, 200);
        auto first = budget.open();
        auto second = budget.open();
        QString error;
        // The first conversion takes the whole limit, so the second finds no room for even one
        // byte and fails after waiting.
        QVERIFY(first->grow(ConversionBudget::StepBytes * 2, &error));
        QVERIFY(!second->grow(1, &error));
        QVERIFY2(error.contains(u"内存上限"_s), qPrintable(error));
        // Three steps cannot fit even in an empty budget, so this request fails too.
        QVERIFY(!second->grow(ConversionBudget::StepBytes * 3, &error));
        // Room given back while waiting lets the waiting conversion go on.
        budget.setLimit(ConversionBudget::StepBytes * 2, 20000);
        // Dropping the first handle gives back its whole share. The main thread does not touch
        // first while this thread runs.
        QThread* releaser = QThread::create([&first] {
            QThread::msleep(100);
            first.reset();
        });
        releaser->start();
        QVERIFY2(second->grow(ConversionBudget::StepBytes, &error), qPrintable(error));
        // The thread is joined before it is deleted and before the budget is read.
        releaser->wait();
        delete releaser;
        // Only the second conversion's one step is charged now, and dropping it returns the budget
        // to zero.
        QCOMPARE(budget.chargedBytes(), ConversionBudget::StepBytes);
        second.reset();
        QCOMPARE(budget.chargedBytes(), 0);
    }

    // A converted set holds its share until it is dropped; a set that finds no room fails with its step's text.
    void setsHoldTheirShare()
    {
        // The shared instance may already hold charges from other sets, so the test compares
        // against the count taken at the start.
        ConversionBudget& budget = ConversionBudget::instance();
        const qint64 before = budget.chargedBytes();
        QString errText;
        {
            TClientDataSet dataSet;
            QVERIFY(cdsLoadJsonData(dataSet, parsed(u"[{\"a\":\"x\"}]"_s), errText));
            QVERIFY(budget.chargedBytes() > before);
        }
        // Destroying the set gives back everything it charged.
        QCOMPARE(budget.chargedBytes(), before);
        // The limit is lowered to one step with a 100 ms wait, so the 5000 values of 1000
        // characters each cannot fit.
        budget.setLimit(ConversionBudget::StepBytes, 100);
        // This builds 5000 objects whose "a" holds 1000 y's, followed by one short object.
        const QString big = u"[%1{\"a\":\"x\"}]"_s.arg(u"{\"a\":\"%1\"},"_s.arg(u"y"_s.repeated(1000)).repeated(5000));
        TClientDataSet dataSet;
        const bool jsonLoaded = cdsLoadJsonData(dataSet, parsed(big), errText);
        const QString jsonErr = errText;
        QString xml;
        for (int r = 0; r < 5000; ++r) {
            xml += u"<ROW><A>"_s + u"y"_s.repeated(1000) + u"</A></ROW>"_s;
        }
        const bool xmlLoaded = LoadXmlDataset(dataSet, xml, false, errText);
        // The default limit is restored before any check, because a failing QVERIFY returns at
        // once and would leave the shared budget lowered for later tests.
        budget.setLimit(ConversionBudget::DefaultLimitBytes, ConversionBudget::DefaultWaitMs);
        QVERIFY(!jsonLoaded);
        // Each load fails with its own step's prefix, and the message names the limit.
        QVERIFY2(jsonErr.startsWith(u"数据集转换失败："_s) && jsonErr.contains(u"上限"_s), qPrintable(jsonErr));
        QVERIFY(!xmlLoaded);
        QVERIFY2(errText.startsWith(u"加载失败："_s) && errText.contains(u"上限"_s), qPrintable(errText));
        // The failed loads keep no charge once they return.
        QCOMPARE(budget.chargedBytes(), before);
    }
};

// QTEST_MAIN supplies main and runs the private slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDataSetConversion)
#include "tst_datasetconversion.moc"
