/*
 * Tests TQBParcel, a list of named and typed items that turns into bytes and files, and the
 * external parceldump tool that prints one. The helpers in the anonymous namespace build a two-row
 * data set, the parcel the stored task-v1.parcel fixture holds, and raw byte images (header,
 * little-endian lengths, items), so the loader can be fed hand-made and damaged input. Each test
 * builds or loads a parcel and checks item order, lookup that ignores letter case, defaults for
 * absent items, replacement in place, stable bytes, and that a rejected input leaves the parcel
 * with no items. dumpTool runs the built parceldump binary and compares its whole standard output.
 */
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace
{

// Builds a set with NAME (string, size 20) and QTY (integer) and two rows. itemsInOrder,
// badBytes_data, absentItemsReadAsDefaults and dumpTool all depend on exactly this content.
TClientDataSet reportSet()
{
    TClientDataSet set;
    set.addFieldDef(u"NAME"_s, FieldType::String, 20);
    set.addFieldDef(u"QTY"_s, FieldType::Integer);
    set.createDataSet();
    set.append();
    set.setText(0, u"甲"_s);
    set.setText(1, u"3"_s);
    set.post();
    set.append();
    // The second row sets only QTY and leaves NAME unset, so it reads back as an invalid QVariant
    // in itemsInOrder and as "NAME=null" in the dump.
    set.setText(1, u"-1"_s);
    set.post();
    return set;
}

// The content of the committed fixture task-v1.parcel, built through the API.
TQBParcel fixtureParcel()
{
    // The names, values and order of these five puts are compared byte for byte with the stored
    // fixture in storedFormIsStable, so any change here breaks that test unless the fixture file
    // changes with it.
    TQBParcel parcel;
    // 123456789012 does not fit in 32 bits, so this item shows whether integers keep their full
    // 64-bit value through save and load.
    parcel.putInteger(u"Handle"_s, 123456789012);
    // The quote and the newline inside the text show how the dump tool escapes them ("\"" and "\n"
    // in the expected output).
    parcel.putText(u"ProductName"_s, u"岚禾 \"物流\"\n"_s);
    parcel.putDataSet(u"Dataset1"_s, reportSet());
    parcel.putBoolean(u"ExportExcel"_s, true);
    // A null QString is still stored as an item: loaded parcels report it as present, with empty
    // text, and the dump prints it as "".
    parcel.putText(u"Printer"_s, QString());
    return parcel;
}

// Encodes the value least significant byte first, e.g. 5 gives the bytes 05 00 00 00, which is the
// byte order the hand-made images use for lengths and counts.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The image starts with the magic "KQBP", then a 16-bit version low byte first, two zero bytes,
// and a 32-bit item count: 12 bytes in all. header(0, 2) gives the version-2 header of the "future
// version" row.
QByteArray header(quint32 count, quint16 version = 1)
{
    QByteArray bytes("KQBP");
    // Version 1 becomes the bytes 01 00; the two zero bytes then pad the fixed part to 8 bytes,
    // which randomBytesFail copies with left(8).
    bytes.append(char(version & 0xFF)).append(char(version >> 8)).append(2, '\0');
    return bytes + le32(count);
}

// Lays out one item as a type byte, the name's length, the name, the value's length and the value.
// Type 2 is what the tests use for text items, 3 yields an item that loads as ItemType::DataSet,
// and 9 is the unknown type of badBytes_data.
QByteArray textItem(const QByteArray& name, const QByteArray& value, char type = 2)
{
    return QByteArray(1, type) + le32(quint32(name.size())) + name + le32(quint32(value.size())) + value;
}

// exitCode stays -1 when the tool does not finish in time, so none of the expected exit codes (0,
// 1, 2) can match by accident.
struct DumpResult {
    int exitCode = -1;
    QString out;
    QString err;
};

DumpResult runDump(const QStringList& args)
{
    QProcess process;
    process.start(TestUtil::binDir() + u"/parceldump"_s, args);
    DumpResult result;
    // After 30 seconds without an exit the default result comes back, with empty output and exit
    // code -1.
    if (!process.waitForFinished(30000)) {
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

// badBytes runs once per row that badBytes_data adds; each other slot runs once on its own
// objects.
class TestParcel : public QObject
{
    Q_OBJECT

private slots:
    void itemsInOrder();
    void referredDataSetWritesTheSameBytes();
    void storedFormIsStable();
    void absentItemsReadAsDefaults();
    void emptyOrDamagedDataSetItemLeavesTargetAlone();
    void putReplacesInPlace();
    void badBytes_data();
    void badBytes();
    void everyTruncationFails();
    void randomBytesFail();
    void badFiles();
    void saveFailsForUnwritablePath();
    void dumpTool();
};

// A set larger than the writer's pieces, with nulls and long texts that cross piece borders.
void TestParcel::referredDataSetWritesTheSameBytes()
{
    // The NAME field holds up to 8000 characters so the repeated texts below fit; 3000 rows push
    // the packet past the 512 KiB that the check further down requires.
    TClientDataSet set;
    set.addFieldDef(u"NAME"_s, FieldType::String, 8000);
    set.addFieldDef(u"QTY"_s, FieldType::Integer);
    set.createDataSet();
    for (int row = 0; row < 3000; ++row) {
        set.append();
        // Every seventh row, starting with row 0, leaves NAME null, so nulls fall at many points
        // of the written stream.
        if (row % 7 != 0) {
            // The text is "名" plus the row number, repeated row % 50 + 1 times; for row 13 that is
            // "名13" fourteen times.
            set.setText(0, u"名%1"_s.arg(row).repeated(row % 50 + 1));
        }
        set.setText(1, QString::number(row));
        set.post();
    }
    TQBParcel copied;
    copied.putText(u"A"_s, u"x"_s);
    // putDataSet and putDataSetRef must give identical bytes; the first stores the set's packet,
    // the second writes from the set itself.
    copied.putDataSet(u"Dataset1"_s, set);
    TQBParcel referred;
    referred.putText(u"A"_s, u"x"_s);
    referred.putDataSetRef(u"Dataset1"_s, set);
    // Keeps the set large enough to cross the writer's piece borders; if the set shrinks below
    // this size the comparison that follows no longer covers those borders.
    QVERIFY(copied.toBytes().size() > 512 * 1024);
    QCOMPARE(referred.toBytes(), copied.toBytes());
    // packetSize must report the same number of bytes as the packet data() returns.
    QCOMPARE(set.packetSize(), set.data().size());
    TClientDataSet loaded;
    // Reading the item back from the parcel made by reference must give the very same packet.
    QVERIFY(referred.getDataSet(u"Dataset1"_s, loaded));
    QCOMPARE(loaded.data(), set.data());
}

void TestParcel::itemsInOrder()
{
    const TQBParcel parcel = fixtureParcel();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file name is arbitrary; saveToFile and loadFromFile only need a path inside the
    // temporary folder.
    const QString path = dir.filePath(u"240131080509007123.data"_s);
    QVERIFY(parcel.saveToFile(path));

    TQBParcel fromFile;
    QVERIFY(fromFile.loadFromFile(path));
    TQBParcel fromBytes;
    QVERIFY(fromBytes.loadFromBytes(parcel.toBytes()));
    // The same checks run on the copy loaded from the file and on the one loaded from bytes, so
    // both ways of loading must agree.
    for (const TQBParcel* loaded : {&fromFile, &fromBytes}) {
        QStringList names;
        for (const TQBParcel::Item& item : loaded->items()) {
            names.append(item.name);
        }
        // Items keep the order of their first put, and their names keep the spelling they were
        // stored with.
        QCOMPARE(names, QStringList({u"Handle"_s, u"ProductName"_s, u"Dataset1"_s, u"ExportExcel"_s, u"Printer"_s}));
        QCOMPARE(loaded->items().at(0).type, TQBParcel::ItemType::Integer);
        QCOMPARE(loaded->items().at(2).type, TQBParcel::ItemType::DataSet);
        // "handle" finds the item stored as "Handle": lookups by name ignore letter case.
        QCOMPARE(loaded->getInteger(u"handle"_s), 123456789012);
        QCOMPARE(loaded->getText(u"PRODUCTNAME"_s), u"岚禾 \"物流\"\n"_s);
        QVERIFY(loaded->getBoolean(u"ExportExcel"_s));
        QVERIFY(loaded->contains(u"Printer"_s));
        QCOMPARE(loaded->getText(u"Printer"_s), QString());
        TClientDataSet set;
        QVERIFY(loaded->getDataSet(u"dataset1"_s, set));
        QCOMPARE(set.recordCount(), 2);
        QCOMPARE(set.text(u"NAME"_s), u"甲"_s);
        // valueAt takes a zero-based row and field, so (1, 1) is QTY of the second row, -1, and
        // (1, 0) its null NAME.
        QCOMPARE(set.valueAt(1, 1), QVariant(-1));
        QVERIFY(!set.valueAt(1, 0).isValid());
    }
}

void TestParcel::storedFormIsStable()
{
    // Files written by an earlier build must stay readable, and this build writes the same bytes.
    QFile file(TestUtil::fixture(u"data/task-v1.parcel"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    TQBParcel parcel;
    QVERIFY(parcel.loadFromBytes(stored));
    // The fixture holds the five items that fixtureParcel puts.
    QCOMPARE(parcel.items().size(), 5);
    QCOMPARE(parcel.getText(u"ProductName"_s), u"岚禾 \"物流\"\n"_s);
    QCOMPARE(fixtureParcel().toBytes(), stored);
}

void TestParcel::absentItemsReadAsDefaults()
{
    TQBParcel parcel;
    parcel.putText(u"Operator"_s, u"x"_s);
    QVERIFY(!parcel.contains(u"Handle"_s));
    // An absent integer reads as 0, an absent boolean as false and absent text as a null QString.
    QCOMPARE(parcel.getInteger(u"Handle"_s), 0);
    QCOMPARE(parcel.getBoolean(u"ExportExcel"_s), false);
    QCOMPARE(parcel.getText(u"Printer"_s), QString());

    TClientDataSet target = reportSet();
    // A failed getDataSet must leave the target as it was: still two rows.
    QVERIFY(!parcel.getDataSet(u"Dataset2"_s, target));
    QCOMPARE(target.recordCount(), 2);
    // A text item is no data set either.
    QVERIFY(!parcel.getDataSet(u"Operator"_s, target));
    QCOMPARE(target.recordCount(), 2);
}

void TestParcel::emptyOrDamagedDataSetItemLeavesTargetAlone()
{
    // An empty value, a five-byte value and plain text are each stored as a data set item; the
    // loader accepts all three, and only getDataSet refuses them.
    const QList<QByteArray> packets {QByteArray(), QByteArray("KDSP\x01"), QByteArray("garbage")};
    for (const QByteArray& packet : packets) {
        TQBParcel parcel;
        // A type byte of 3 makes the item a data set, as the check on the next line confirms.
        QVERIFY(parcel.loadFromBytes(header(1) + textItem("Dataset1", packet, 3)));
        QCOMPARE(parcel.items().first().type, TQBParcel::ItemType::DataSet);
        TClientDataSet target = reportSet();
        QVERIFY(!parcel.getDataSet(u"Dataset1"_s, target));
        QCOMPARE(target.recordCount(), 2);
        // The field definitions must also stay, not only the rows.
        QCOMPARE(target.fieldCount(), 2);
    }
}

void TestParcel::putReplacesInPlace()
{
    TQBParcel parcel;
    parcel.putInteger(u"Handle"_s, 1);
    parcel.putText(u"PrintType"_s, u"a"_s);
    parcel.putBoolean(u"ExportExcel"_s, false);
    // A put whose name differs from an existing one only in letter case replaces that item in its
    // place instead of adding a fourth.
    parcel.putText(u"printtype"_s, u"b"_s);
    // Replacing may change the type: "Handle" goes from integer to text but stays first and keeps
    // its first spelling.
    parcel.putText(u"HANDLE"_s, u"now text"_s);
    QCOMPARE(parcel.items().size(), 3);
    QCOMPARE(parcel.items().at(0).name, u"Handle"_s);
    QCOMPARE(parcel.items().at(0).type, TQBParcel::ItemType::Text);
    QCOMPARE(parcel.getText(u"Handle"_s), u"now text"_s);
    QCOMPARE(parcel.items().at(1).name, u"PrintType"_s);
    QCOMPARE(parcel.getText(u"PrintType"_s), u"b"_s);
    // clear leaves no items.
    parcel.clear();
    QVERIFY(parcel.items().isEmpty());
}

// Each row is a byte image that loadFromBytes must reject.
void TestParcel::badBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = fixtureParcel().toBytes();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("other magic") << QByteArray("PK\x03\x04 not a parcel");
    // A data set's XML form is no parcel.
    QTest::newRow("xml packet") << reportSet().xmlData();
    QTest::newRow("future version") << header(0, 2);
    // A whole parcel followed by one zero byte must fail: nothing may follow the last item.
    QTest::newRow("trailing bytes") << good + '\0';
    // An item count of 0xFFFFFFFF with only one item present must be rejected.
    QTest::newRow("huge item count") << header(0xFFFFFFFF) + textItem("A", "b");
    QTest::newRow("count beyond items") << header(2) + textItem("A", "b");
    // Type byte 2 and a name length far past the single name byte that follows.
    QTest::newRow("huge name length") << header(1) + QByteArray(1, 2) + le32(0x7FFFFFFF) + "A";
    // A valid one-byte name followed by a value length far past the single value byte that
    // follows.
    QTest::newRow("huge value length") << header(1) + QByteArray(1, 2) + le32(1) + "A" + le32(0xFFFFFFF0) + "b";
    QTest::newRow("unknown item type") << header(1) + textItem("A", "b", 9);
    // An item whose name is empty is rejected.
    QTest::newRow("empty name") << header(1) + textItem("", "b");
    // Type byte 1 is a boolean item whose value is one byte; here that byte is 7, where the loader
    // accepts only 0 or 1.
    QTest::newRow("boolean not 0 or 1") << header(1) + QByteArray(1, 1) + le32(1) + "A" + QByteArray(1, 7);
    // "Handle" and "HANDLE" count as the same name, so the second item is a duplicate.
    QTest::newRow("duplicate name") << header(2) + textItem("Handle", "a") + textItem("HANDLE", "b");
}

void TestParcel::badBytes()
{
    QFETCH(QByteArray, bytes);
    // The test starts from the full fixture parcel so it can see that a failed load also drops the
    // items that were there before.
    TQBParcel parcel = fixtureParcel();
    QVERIFY(!parcel.loadFromBytes(bytes));
    QVERIFY(parcel.items().isEmpty());
}

void TestParcel::everyTruncationFails()
{
    const QByteArray good = fixtureParcel().toBytes();
    // Every prefix from 0 bytes up to one byte short of the whole must fail; the message names the
    // failing length.
    for (qsizetype length = 0; length < good.size(); ++length) {
        TQBParcel parcel;
        QVERIFY2(!parcel.loadFromBytes(good.left(length)), qPrintable(QString::number(length)));
        QVERIFY(parcel.items().isEmpty());
    }
}

void TestParcel::randomBytesFail()
{
    // A fixed seed makes every run feed the same 200 inputs, so a failure can be repeated.
    QRandomGenerator random(20240131);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 1 to 299 bytes.
        QByteArray bytes(int(random.bounded(1, 300)), '\0');
        // Only whole 32-bit words are filled, so 1 to 3 bytes at the end stay zero; a 10-byte
        // array gets 8 random bytes and 2 zero bytes.
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        if (round % 2 == 0) {
            // On even rounds the first bytes become the valid magic and version, so the loader
            // goes on to the random count and items. An array shorter than 8 bytes grows, e.g. 3
            // bytes become 8.
            bytes.replace(0, qMin<qsizetype>(8, bytes.size()), header(0).left(8)); // get past the header
        }
        TQBParcel parcel;
        QVERIFY(!parcel.loadFromBytes(bytes));
        QVERIFY(parcel.items().isEmpty());
    }
}

void TestParcel::badFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TQBParcel parcel = fixtureParcel();
    // A missing file fails and still clears the items that were there.
    QVERIFY(!parcel.loadFromFile(dir.filePath(u"missing.data"_s)));
    QVERIFY(parcel.items().isEmpty());

    const QString empty = dir.filePath(u"empty.data"_s);
    // Opening for writing creates a zero-byte file; the temporary QFile closes it at the end of
    // the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    parcel = fixtureParcel();
    QVERIFY(!parcel.loadFromFile(empty));
    QVERIFY(parcel.items().isEmpty());

    const QString truncated = dir.filePath(u"truncated.data"_s);
    QVERIFY(fixtureParcel().saveToFile(truncated));
    // Cuts off the last byte of a whole saved parcel, which everyTruncationFails shows is enough
    // to be refused.
    QVERIFY(QFile::resize(truncated, QFileInfo(truncated).size() - 1));
    QVERIFY(!parcel.loadFromFile(truncated));

    // A folder is no parcel.
    QVERIFY(!parcel.loadFromFile(dir.path()));
}

void TestParcel::saveFailsForUnwritablePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // saveToFile does not create the missing folders, so saving into them fails.
    QVERIFY(!fixtureParcel().saveToFile(dir.filePath(u"no/such/folder/task.data"_s)));
    // An existing file is replaced whole.
    const QString path = dir.filePath(u"task.data"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A 10000-byte file is bigger than the small parcel; if the save kept the old file's tail, the
    // load below would fail on trailing bytes.
    file.write(QByteArray(10000, 'x'));
    file.close();
    TQBParcel small;
    small.putInteger(u"Handle"_s, 5);
    QVERIFY(small.saveToFile(path));
    TQBParcel loaded;
    QVERIFY(loaded.loadFromFile(path));
    QCOMPARE(loaded.getInteger(u"Handle"_s), 5);
}

void TestParcel::dumpTool()
{
    // The stored fixture holds the same five items as fixtureParcel, so the expected text below
    // lists exactly those.
    const DumpResult dump = runDump({TestUtil::fixture(u"data/task-v1.parcel"_s)});
    QCOMPARE(dump.exitCode, 0);
    // One line per item with its type; a data set prints its fields, its row count and each row
    // numbered from 1, with null for a null field and texts in quotes with escapes.
    const QString expected = u"items: 5\n"
                             u"Handle integer 123456789012\n"
                             u"ProductName text \"岚禾 \\\"物流\\\"\\n\"\n"
                             u"Dataset1 dataset\n"
                             u"  fields: NAME string(20), QTY i4\n"
                             u"  rows: 2\n"
                             u"  [1] NAME=\"甲\" QTY=\"3\"\n"
                             u"  [2] NAME=null QTY=\"-1\"\n"
                             u"ExportExcel boolean true\n"
                             u"Printer text \"\"\n"_s;
    QCOMPARE(dump.out, expected);

    QTemporaryDir dir;
    const DumpResult missing = runDump({dir.filePath(u"missing.data"_s)});
    // A path that does not exist gives exit code 1 and "not a parcel" on standard error.
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(u"not a parcel"_s));
    // Running with no arguments gives exit code 2.
    QCOMPARE(runDump({}).exitCode, 2);
}

// The tests use no widgets, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestParcel)
#include "tst_tqbparcel.moc"
