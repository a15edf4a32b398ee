// End to end through Korvane: a binding saved in Tessling's dialog (a bindPrinter request), then print
// requests; the bound type lands on the second PDF queue PDFRAW2, another type on the default queue PDFRAW
// (scripts/start-cups.sh sets both up), read back with pdftotext.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "service/blackbox/KorvaneHarness.h"
#include "store/TdmDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace
{

// Builds one request frame with a fixed requestId and version; param is spliced in as raw JSON
// text, so for example frame("toPrint", "{}") yields
// {"actionType":"toPrint","requestId":"r1","version":"1","param":{}}.
QByteArray frame(const QByteArray& action, const QString& param)
{
    return "{\"actionType\":\"" + action + "\",\"requestId\":\"r1\",\"version\":\"1\",\"param\":" + param.toUtf8()
        + "}";
}

// Values are concatenated without escaping, so callers pass text free of quotes and backslashes;
// the single dataset row carries name, which the template prints as a line.
QString printParam(const QString& printType, const QString& useRange, const QString& name)
{
    return u"{\"productName\":\"物流\",\"companyName\":\"总公司\",\"printType\":\""_s + printType
        + u"\",\"useRange\":\""_s + useRange + u"\",\"datasetList\":{\"dataset1\":[{\"Name\":\""_s + name + u"\"}]}}"_s;
}

// Each ReportBind row becomes "type|range|printer" in rowid order, so an empty printer leaves a
// trailing bar, as in "出库单|全部|"; a failed query yields an empty list, which the timed comparisons
// simply retry.
QStringList bindRows(const QString& database)
{
    TdmDatabase db(database);
    TClientDataSet rows;
    QStringList out;
    if (db.OpenSQL(u"SELECT PrintType, UseRange, PrinterName FROM ReportBind ORDER BY rowid"_s, rows)) {
        for (int r = 0; r < rows.recordCount(); ++r) {
            out << rows.textAt(r, 0) + u'|' + rows.textAt(r, 1) + u'|' + rows.textAt(r, 2);
        }
    }
    return out;
}

// Polls every 100 ms for at most 600 rounds (about 60 s), reading the PDF only once the file is
// non-empty; the last text is returned even without needle so the caller's check can show it.
QString waitForPdfText(const QString& file, const QString& needle)
{
    QString text;
    for (int i = 0; i < 600 && !text.contains(needle); ++i) {
        QTest::qWait(100);
        if (QFileInfo(file).size() > 0) {
            text = TestUtil::pdfText(file);
        }
    }
    return text;
}

} // namespace

class TestTesslingBindPrint : public QObject
{
    Q_OBJECT

private slots:
    void boundTypePrintsOnItsQueue();
    void twoDialogsKeepEachOthersChoice();
};

void TestTesslingBindPrint::boundTypePrintsOnItsQueue()
{
    TestUtil::PdfQueue queue; // also keeps other tests off the second queue meanwhile
    // An empty string means the queue was acquired; otherwise it holds the reason, shown as the
    // failure message.
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));
    QProcess lpstat;
    // lpstat -p exits non-zero when the named queue does not exist.
    lpstat.start(u"lpstat"_s, {u"-p"_s, u"PDFRAW2"_s});
    QVERIFY2(lpstat.waitForFinished(10000) && lpstat.exitCode() == 0,
        "the CUPS queue PDFRAW2 is missing: run scripts/start-cups.sh");
    // The second queue is expected to write out2.pdf next to the default queue's output; removing
    // it first keeps an earlier run's page from satisfying the wait.
    const QString secondOut = QFileInfo(queue.outputFile()).absolutePath() + u"/out2.pdf"_s;
    QFile::remove(secondOut);

    KorvaneInstance::Options options;
    options.installTessling = false;
    options.printers = QString(); // the real CUPS queues
    // The scripted dialog sets PDFRAW2 on its first row and saves, which is why only the first
    // listed type gets a printer.
    options.environment = {u"TESSLING_BIND_SCRIPT=printer PDFRAW2;save"_s};
    options.prepare = [](TestUtil::ProgramFolder& folder) {
        folder.installProgram(u"Tessling"_s);
        folder.writeFile(u"Report/物流/总公司/运单-标准.rmf"_s, Harness::templateBytes(u"运单标题"_s));
        folder.writeFile(u"Report/物流/总公司/出库单-全部.rmf"_s, Harness::templateBytes(u"出库单标题"_s));
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));

    const QString list =
        u"{\"productName\":\"物流\",\"companyName\":\"总公司\",\"datasetList\":{\"printTypeList\":["
        u"{\"printType\":\"运单\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"}]}}"_s;
    QVERIFY(client.request(frame("bindPrinter", list)).contains("\"result\":true"));
    const QString database = korvane.folder().filePath(u"Korvane.db"_s);
    // The save lands after the request has already answered, hence the 60 s retry; the second row
    // is stored with an empty printer and so prints on the default queue.
    QTRY_COMPARE_WITH_TIMEOUT(bindRows(database), (QStringList {u"运单|标准|PDFRAW2"_s, u"出库单|全部|"_s}), 60000);

    // A fresh random suffix per run keeps text from any earlier job from matching.
    const QString bound = u"绑定"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    QVERIFY(client.request(frame("toPrint", printParam(u"运单"_s, u"标准"_s, bound))).contains("\"result\":true"));
    const QString boundText = waitForPdfText(secondOut, bound);
    QVERIFY2(Harness::hasLine(boundText, bound) && Harness::hasLine(boundText, u"运单标题"_s),
        qPrintable(boundText + u"\n"_s + korvane.output()));

    const QString other = u"默认"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    QVERIFY(client.request(frame("toPrint", printParam(u"出库单"_s, u"全部"_s, other))).contains("\"result\":true"));
    const QString otherText = queue.waitForText(other);
    QVERIFY2(Harness::hasLine(otherText, other) && Harness::hasLine(otherText, u"出库单标题"_s),
        qPrintable(otherText + u"\n"_s + TestUtil::PdfQueue::queueState()));
    // The second output must still hold only the bound job; the bound marker is already there, so
    // this wait returns at once.
    QVERIFY(!waitForPdfText(secondOut, bound).contains(other));

    bool saved = false;
    for (const QByteArray& box : korvane.messageBoxes()) {
        saved = saved || box.contains(u"保存成功！"_s.toUtf8());
    }
    QVERIFY(saved);
}

void TestTesslingBindPrint::twoDialogsKeepEachOthersChoice()
{
    // Two users open the binding dialog for the same product and company at the same time; each changes the
    // printer of its first row (the lists come in opposite orders) and saves once both dialogs are open.
    // Neither save may put back the other's old printer.
    QTemporaryDir gate;
    QVERIFY(gate.isValid());
    KorvaneInstance::Options options;
    options.installTessling = false;
    options.printers = u"PDFRAW|PDFRAW2"_s;
    // The barrier step holds each dialog until two entries are in the gate folder, so both load
    // the same rows before either saves.
    options.environment = {u"TESSLING_BIND_SCRIPT=printer PDFRAW2;barrier "_s + gate.path() + u" 2;save"_s};
    options.prepare = [](TestUtil::ProgramFolder& folder) { folder.installProgram(u"Tessling"_s); };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    const QString database = korvane.folder().filePath(u"Korvane.db"_s);
    {
        TdmDatabase db(database);
        // Both types start on PDFRAW, so a save that writes back the other dialog's loaded row
        // would leave PDFRAW visible in the final check.
        for (const QString& type : {u"运单"_s, u"出库单"_s}) {
            QVERIFY(db.ExecSQL(u"INSERT INTO ReportBind(ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                               u"VALUES('物流', '总公司', '"_s
                + type + u"', '标准', 'PDFRAW')"_s));
        }
    }
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));
    const auto request = [&client](const QString& first, const QString& second) {
        const QString list =
            u"{\"productName\":\"物流\",\"companyName\":\"总公司\",\"datasetList\":{\"printTypeList\":["
            u"{\"printType\":\""_s
            + first + u"\",\"useRange\":\"标准\"},{\"printType\":\""_s + second + u"\",\"useRange\":\"标准\"}]}}"_s;
        return client.request(frame("bindPrinter", list)).contains("\"result\":true");
    };
    // The two lists come in opposite orders, so each dialog's first row is a different type.
    QVERIFY(request(u"运单"_s, u"出库单"_s));
    QVERIFY(request(u"出库单"_s, u"运单"_s));
    QTRY_COMPARE_WITH_TIMEOUT(QDir(gate.path()).entryList(QDir::Files).size(), 2, 60000);
    // One message box is expected per save, two in all.
    QTRY_COMPARE_WITH_TIMEOUT(korvane.messageBoxes().size(), 2, 60000);
    for (const QByteArray& box : korvane.messageBoxes()) {
        QVERIFY2(box.contains(u"保存成功！"_s.toUtf8()), box.constData());
    }
    // Both rows end on PDFRAW2 only if each save changed just its own row; a save rewriting the
    // other row with its stale value would leave PDFRAW.
    QCOMPARE(bindRows(database), (QStringList {u"运单|标准|PDFRAW2"_s, u"出库单|标准|PDFRAW2"_s}));
}

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestTesslingBindPrint)
#include "tst_tessling_bindprint.moc"
