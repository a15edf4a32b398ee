// Print tasks run by the real Tessling on CUPS queues the test makes: a queue with a PPD (the generic PDF
// driver), and an IPP Everywhere queue on CUPS's printer emulator. The printed document keeps the report's paper,
// and a queue that cannot print shows why instead of losing the job.
#include "../../report/common/TemplateParts.h"
#include "CupsQueues.h"
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "service/blackbox/KorvaneHarness.h"
#include "store/TdmDatabase.h"

#include <QFileInfo>
#include <QTest>
#include <QUuid>
#include <cmath>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

/// A template on paper @p width x @p height mm (portrait sizes) in @p orientation, showing @p title.
QByteArray paperTemplate(double width, double height, bool landscape, const QString& title)
{
    using namespace TemplateParts;
    TRMReport report;
    Report::ReportTemplate* page = report.reportTemplate();
    page->setPaperWidth(width);
    page->setPaperHeight(height);
    page->setOrientation(landscape ? Report::ReportTemplate::Landscape : Report::ReportTemplate::Portrait);
    page->setLeftMargin(3);
    page->setRightMargin(3);
    page->setTopMargin(3);
    page->setBottomMargin(3);
    Report::Band* band = addBand(report, Report::Band::ReportTitle, u"TitleBand"_s, 12);
    addMemo(band, u"Title"_s, title, QRectF(0, 1, 40, 8));
    return savedBytes(report);
}

/// True when @p printed ("WxH" in points) is @p expected within 1.5 points (sizes pass through hundredths of mm).
bool sameSheet(const QString& printed, const QString& expected)
{
    const QStringList a = printed.split(u'x');
    const QStringList b = expected.split(u'x');
    return a.size() == 2 && b.size() == 2 && std::abs(a[0].toDouble() - b[0].toDouble()) <= 1.5
        && std::abs(a[1].toDouble() - b[1].toDouble()) <= 1.5;
}

const QStringList Key = {u"物流"_s, u"总公司"_s, u"纸张"_s, u"测试"_s};

} // namespace

class TestTesslingPaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keepsTheReportsPaper_data();
    void keepsTheReportsPaper();
    void unavailableQueueShowsWhy_data();
    void unavailableQueueShowsWhy();
    void deletedBoundQueuePrintsOnTheDefault();
    void pagesPrintRequestKeepsPaperAndReportsRefusal();

private:
    /// Runs one print task of the template @p rmf on @p queue. @return the boxes shown.
    QStringList printOn(const QString& queue, const QByteArray& rmf, QStringList* records = nullptr);

    enum Queue {
        GenericPpd,
        CustomPpd,
        Emulator,
        GenericNetwork,
    };
    std::unique_ptr<CupsQueues::PpdQueue> m_generic;
    std::unique_ptr<CupsQueues::SocketQueue> m_network;
    std::unique_ptr<CupsQueues::PpdQueue> m_custom;
    std::unique_ptr<CupsQueues::EvePrinter> m_eve;
};

void TestTesslingPaper::initTestCase()
{
    m_generic = std::make_unique<CupsQueues::PpdQueue>();
    QString why = m_generic->create(CupsQueues::GenericPdfPpd);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_custom = std::make_unique<CupsQueues::PpdQueue>();
    why = m_custom->create(CupsQueues::CustomSizePpd);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_network = std::make_unique<CupsQueues::SocketQueue>();
    why = m_network->create(CupsQueues::GenericPdfPpd);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_eve = std::make_unique<CupsQueues::EvePrinter>();
    why = m_eve->start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestTesslingPaper::cleanupTestCase()
{
    m_generic.reset();
    m_custom.reset();
    m_network.reset();
    m_eve.reset();
}

QStringList TestTesslingPaper::printOn(const QString& queue, const QByteArray& rmf, QStringList* records)
{
    TesslingCase run;
    if (!run.isValid()) {
        return {u"no program folder"_s};
    }
    run.useRealPrinting();
    run.folder().writeFile(u"Report/物流/总公司/纸张-测试.rmf"_s, rmf);
    run.bindPrinter(Key, queue);
    TQBParcel parcel = taskParcel(0, Key[0], Key[1], Key[2], Key[3]);
    parcel.putDataSet(u"Dataset1"_s, nameRows({u"一行"_s}));
    const int id = run.storeTask(parcel);
    if (run.run(run.taskLine(id)) != 0) {
        return {u"Tessling failed"_s};
    }
    if (records) {
        *records = run.errRecords();
    }
    return run.boxes();
}

void TestTesslingPaper::keepsTheReportsPaper_data()
{
    QTest::addColumn<int>("queue");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QString>("media"); // what CUPS received, one of these; "finished": a finished PDF
    QTest::addColumn<QString>("sheet"); // points, as pdfinfo gives them; empty: the driver has no such paper

    // The generic PDF driver knows fixed sizes only: a roll still reaches CUPS as its own size, and the driver
    // then falls back on its default paper, since CUPS writes a file device's output only through the driver.
    QTest::newRow("generic PPD: A4") << int(GenericPpd) << 210.0 << 297.0 << false << u"A4"_s << u"595x842"_s;
    // The sheet is A5 fed upright; the page is turned on it.
    QTest::newRow("generic PPD: A5 landscape") << int(GenericPpd) << 148.0 << 210.0 << true << u"A5"_s << u"420x595"_s;
    QTest::newRow("generic PPD: 58 mm roll")
        << int(GenericPpd) << 58.0 << 150.0 << false << u"Custom.58x150mm"_s << QString();
    // The same driver for a network printer: papers it lists go through it, the others go to the printer as
    // finished PDF pages of their own size.
    QTest::newRow("generic PPD, network: A4")
        << int(GenericNetwork) << 210.0 << 297.0 << false << u"A4"_s << u"595x842"_s;
    QTest::newRow("generic PPD, network: A5 landscape")
        << int(GenericNetwork) << 148.0 << 210.0 << true << u"A5"_s << u"420x595"_s;
    QTest::newRow("generic PPD, network: 58 mm roll")
        << int(GenericNetwork) << 58.0 << 150.0 << false << u"finished"_s << u"164x425"_s;
    QTest::newRow("generic PPD, network: 80 mm roll")
        << int(GenericNetwork) << 80.0 << 200.0 << false << u"finished"_s << u"227x567"_s;
    QTest::newRow("generic PPD, network: 100x150 mm label")
        << int(GenericNetwork) << 100.0 << 150.0 << false << u"finished"_s << u"283x425"_s;
    QTest::newRow("generic PPD, network: 4x6 in")
        << int(GenericNetwork) << 101.6 << 152.4 << false << u"finished"_s << u"288x432"_s;
    for (const Queue queue : {CustomPpd, Emulator}) {
        const char* name = queue == Emulator ? "emulator" : "custom-size PPD";
        QTest::addRow("%s: A4", name) << int(queue) << 210.0 << 297.0 << false << u"A4"_s << u"595x842"_s;
        QTest::addRow("%s: A5 landscape", name) << int(queue) << 148.0 << 210.0 << true << u"A5"_s << u"420x595"_s;
        QTest::addRow("%s: 58 mm roll", name)
            << int(queue) << 58.0 << 150.0 << false << u"Custom.58x150mm"_s << u"164x425"_s;
        QTest::addRow("%s: 80 mm roll", name)
            << int(queue) << 80.0 << 200.0 << false << u"Custom.80x200mm"_s << u"227x567"_s;
        QTest::addRow("%s: 100x150 mm label", name)
            << int(queue) << 100.0 << 150.0 << false << u"Custom.100x150mm|100x150mm"_s << u"283x425"_s;
        QTest::addRow("%s: 4x6 in", name)
            << int(queue) << 101.6 << 152.4 << false << u"Custom.101.6x152.4mm|4x6"_s << u"288x432"_s;
    }
}

void TestTesslingPaper::keepsTheReportsPaper()
{
    QFETCH(int, queue);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, landscape);
    QFETCH(QString, media);
    QFETCH(QString, sheet);

    const bool emulator = queue == Emulator;
    const bool network = queue == GenericNetwork;
    CupsQueues::PpdQueue* ppd = queue == GenericPpd ? m_generic.get() : m_custom.get();
    const QString name = emulator ? m_eve->name() : network ? m_network->name() : ppd->name();
    const int before = CupsQueues::lastJobId(name);
    const qsizetype documents = emulator ? m_eve->documents().size() : network ? m_network->documents().size() : 0;
    QFile::remove(ppd->outputFile());
    const QString title = u"纸张"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QStringList boxes = printOn(name, paperTemplate(width, height, landscape, title));
    QCOMPARE(boxes, QStringList());
    QVERIFY2(CupsQueues::lastJobId(name) > before, "no job reached the queue");
    const QString options = CupsQueues::lastJobOptions(name);
    if (media == u"finished"_s) {
        QVERIFY2(options.endsWith(u"document-format=application/vnd.cups-pdf"_s), qPrintable(options));
    } else {
        QVERIFY2(media.split(u'|').contains(options.section(u' ', 0, 0).section(u'=', 1)), qPrintable(options));
    }
    if (sheet.isEmpty()) {
        return;
    }

    QString document;
    for (int i = 0; i < 300 && document.isEmpty(); ++i) {
        if (emulator || network) {
            const QStringList received = emulator ? m_eve->documents() : m_network->documents();
            document = received.size() > documents ? received.constLast() : QString();
        } else if (QFileInfo(ppd->outputFile()).size() > 0 && TestUtil::pdfText(ppd->outputFile()).contains(title)) {
            document = ppd->outputFile();
        }
        if (document.isEmpty()) {
            QTest::qWait(100);
        }
    }
    QVERIFY2(!document.isEmpty(), qPrintable(u"nothing printed; CUPS received "_s + options));
    QTRY_VERIFY2_WITH_TIMEOUT(sameSheet(CupsQueues::pageSize(document), sheet),
        qPrintable(CupsQueues::pageSize(document) + u" instead of "_s + sheet),
        10000);
    // The title, one line of text, runs across the sheet, or along it when the page is turned.
    const QRect ink = CupsQueues::inkBox(document);
    QVERIFY2(!ink.isEmpty(), "nothing drawn");
    QCOMPARE(ink.height() > ink.width(), landscape);
}

void TestTesslingPaper::unavailableQueueShowsWhy_data()
{
    QTest::addColumn<QStringList>("setUp"); // lpadmin-like command and arguments; %1 is the queue
    QTest::addColumn<QString>("why");

    QTest::newRow("rejecting jobs") << QStringList {u"cupsreject"_s, u"%1"_s} << u"不接受打印任务"_s;
    QTest::newRow("disabled") << QStringList {u"cupsdisable"_s, u"%1"_s} << u"已停用"_s;
    // Accepts and runs, but CUPS refuses this user's job when it is submitted.
    QTest::newRow("refusing the user") << QStringList {u"lpadmin"_s, u"-p"_s, u"%1"_s, u"-u"_s, u"deny:%u"_s}
                                       << QString();
}

void TestTesslingPaper::unavailableQueueShowsWhy()
{
    QFETCH(QStringList, setUp);
    QFETCH(QString, why);

    CupsQueues::PpdQueue queue;
    QString failure = queue.create();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString program = setUp.takeFirst();
    setUp.replaceInStrings(u"%1"_s, queue.name());
    setUp.replaceInStrings(u"%u"_s, QString::fromLocal8Bit(getpwuid(getuid())->pw_name));
    failure = CupsQueues::run(program, setUp);
    QVERIFY2(!failure.startsWith(u"failed:"_s), qPrintable(failure));

    QStringList records;
    const QStringList boxes = printOn(queue.name(), paperTemplate(210, 297, false, u"不会打印"_s), &records);
    const QString expected = u"报表打印报错：打印机不可用："_s + queue.name() + u'（' + why;
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(expected), qPrintable(boxes.first()));
    QCOMPARE(records, QStringList {u"报表|"_s + boxes.first()});
    QVERIFY(!QFileInfo::exists(queue.outputFile()));
}

void TestTesslingPaper::deletedBoundQueuePrintsOnTheDefault()
{
    // The default printer is the shared queue PDFRAW (scripts/start-cups.sh): hold it while printing there.
    TestUtil::PdfQueue defaultQueue;
    const QString held = defaultQueue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));
    QString name;
    {
        CupsQueues::PpdQueue queue;
        QVERIFY2(queue.create().isEmpty(), "no queue");
        name = queue.name();
    } // deleted again

    TesslingCase run;
    QVERIFY(run.isValid());
    run.useRealPrinting();
    const QString title = u"改道"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    run.folder().writeFile(u"Report/物流/总公司/纸张-测试.rmf"_s, paperTemplate(210, 297, false, title));
    QVERIFY(run.bindPrinter(Key, name));
    TQBParcel parcel = taskParcel(0, Key[0], Key[1], Key[2], Key[3]);
    parcel.putDataSet(u"Dataset1"_s, nameRows({u"一行"_s}));
    QCOMPARE(run.run(run.taskLine(run.storeTask(parcel))), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.errRecords(), QStringList {u"报表|绑定的打印机不存在："_s + name + u"，改用默认打印机"_s});

    const QString defaultName = CupsQueues::run(u"lpstat"_s, {u"-d"_s}).trimmed().section(u": "_s, 1);
    if (defaultName == TestUtil::PdfQueue::name()) {
        const QString text = defaultQueue.waitForText(title);
        QVERIFY2(hasLine(text, title), qPrintable(text + TestUtil::PdfQueue::queueState()));
    }
}

void TestTesslingPaper::pagesPrintRequestKeepsPaperAndReportsRefusal()
{
    // The whole road: the page's toPrint request, Korvane, Tessling, the queue bound to the report.
    CupsQueues::PpdQueue rejecting;
    QVERIFY2(rejecting.create().isEmpty(), "no queue");
    QVERIFY(!CupsQueues::run(u"cupsreject"_s, {rejecting.name()}).startsWith(u"failed:"_s));
    const QString title = u"横向"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);

    KorvaneInstance::Options options;
    options.installTessling = false;
    options.printers = QString(); // the real CUPS queues
    const QString eve = m_eve->name();
    options.prepare = [&](TestUtil::ProgramFolder& folder) {
        folder.installProgram(u"Tessling"_s);
        folder.writeFile(u"Report/物流/总公司/纸张-横向.rmf"_s, paperTemplate(148, 210, true, title));
        folder.writeFile(u"Report/物流/总公司/纸张-停用.rmf"_s, paperTemplate(210, 297, false, u"不会打印"_s));
        TdmDatabase database(folder.filePath(u"Korvane.db"_s));
        for (const auto& [useRange, queue] : {std::pair {u"横向"_s, eve}, std::pair {u"停用"_s, rejecting.name()}}) {
            database.ExecSQL(u"INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                             u"VALUES ('物流', '总公司', '纸张', '%1', '%2')"_s.arg(useRange, queue));
        }
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));
    const auto print = [&](const QString& useRange) {
        return client.request("{\"actionType\":\"toPrint\",\"requestId\":\"r1\",\"version\":\"1\",\"param\":"
                              "{\"productName\":\"物流\",\"companyName\":\"总公司\",\"printType\":\"纸张\","
                              "\"useRange\":\""
            + useRange.toUtf8() + "\",\"datasetList\":{\"dataset1\":[{\"Name\":\"一行\"}]}}}");
    };

    const qsizetype documents = m_eve->documents().size();
    QVERIFY(print(u"横向"_s).contains("\"result\":true"));
    QTRY_VERIFY_WITH_TIMEOUT(m_eve->documents().size() > documents, 60000);
    const QString document = m_eve->documents().constLast();
    QTRY_VERIFY2_WITH_TIMEOUT(
        sameSheet(CupsQueues::pageSize(document), u"420x595"_s), qPrintable(CupsQueues::pageSize(document)), 10000);
    const QRect ink = CupsQueues::inkBox(document);
    QVERIFY2(ink.height() > ink.width(), "the A5 page is not turned on its sheet");

    QVERIFY(print(u"停用"_s).contains("\"result\":true"));
    const QString expected = u"报表打印报错：打印机不可用："_s + rejecting.name() + u"（不接受打印任务）"_s;
    QTRY_VERIFY2_WITH_TIMEOUT(korvane.messageBoxes().size() == 1, qPrintable(korvane.output()), 60000);
    QVERIFY2(korvane.messageBoxes().constFirst().contains(expected.toUtf8()),
        korvane.messageBoxes().constFirst().constData());
    QTRY_VERIFY_WITH_TIMEOUT(!korvane.errRecords().isEmpty(), 10000);
    QCOMPARE(korvane.errRecords().constLast().constLast(), expected);
}

QTEST_MAIN(TestTesslingPaper)
#include "tst_tessling_paper.moc"
