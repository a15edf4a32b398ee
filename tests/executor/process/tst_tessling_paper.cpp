// Print tasks run by the real Tessling on CUPS queues the test makes: queues with a PPD (the generic PDF driver,
// a driver with custom sizes up to 215.9 mm wide), and IPP Everywhere queues on CUPS's printer emulator. The
// printed document keeps the report's paper; paper a queue cannot take, a queue that cannot print and a job that
// CUPS cancels show why instead of losing the job.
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
    void paperTheQueueCannotTake_data();
    void paperTheQueueCannotTake();
    void jobCupsCancelsShowsWhy_data();
    void jobCupsCancelsShowsWhy();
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
        RasterEmulator,
    };
    /// @return the name of the shared queue @p queue.
    QString nameOf(Queue queue) const;
    /// @return the documents that the printer or file behind the shared queue @p queue has received.
    QStringList documentsOf(Queue queue) const;

    std::unique_ptr<CupsQueues::PpdQueue> m_generic;
    std::unique_ptr<CupsQueues::SocketQueue> m_network;
    std::unique_ptr<CupsQueues::PpdQueue> m_custom;
    std::unique_ptr<CupsQueues::EvePrinter> m_eve;
    std::unique_ptr<CupsQueues::EvePrinter> m_raster;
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
    m_raster = std::make_unique<CupsQueues::EvePrinter>();
    why = m_raster->start(CupsQueues::EvePrinter::OfficeRaster);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestTesslingPaper::cleanupTestCase()
{
    m_generic.reset();
    m_custom.reset();
    m_network.reset();
    m_eve.reset();
    m_raster.reset();
}

QString TestTesslingPaper::nameOf(Queue queue) const
{
    switch (queue) {
    case GenericPpd:
        return m_generic->name();
    case CustomPpd:
        return m_custom->name();
    case Emulator:
        return m_eve->name();
    case GenericNetwork:
        return m_network->name();
    case RasterEmulator:
        return m_raster->name();
    }
    return {};
}

QStringList TestTesslingPaper::documentsOf(Queue queue) const
{
    switch (queue) {
    case GenericPpd:
    case CustomPpd: {
        const QString file = (queue == GenericPpd ? m_generic : m_custom)->outputFile();
        return QFileInfo(file).size() > 0 ? QStringList {file} : QStringList();
    }
    case Emulator:
        return m_eve->documents();
    case GenericNetwork:
        return m_network->documents();
    case RasterEmulator:
        return m_raster->documents();
    }
    return {};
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
    QTest::addColumn<QString>("sheet"); // points, as pdfinfo gives them

    // The generic PDF driver knows fixed sizes only (paper it lacks: paperTheQueueCannotTake).
    QTest::newRow("generic PPD: A4") << int(GenericPpd) << 210.0 << 297.0 << false << u"A4"_s << u"595x842"_s;
    // The sheet is A5 fed upright; the page is turned on it.
    QTest::newRow("generic PPD: A5 landscape") << int(GenericPpd) << 148.0 << 210.0 << true << u"A5"_s << u"420x595"_s;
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
    // A driverless printer of raster only, with CUPS's driver made from what it offers: its paper prints as raster.
    QTest::newRow("raster emulator: A4") << int(RasterEmulator) << 210.0 << 297.0 << false << u"A4|iso_a4_210x297mm"_s
                                         << u"595x842"_s;
}

void TestTesslingPaper::keepsTheReportsPaper()
{
    QFETCH(int, queue);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, landscape);
    QFETCH(QString, media);
    QFETCH(QString, sheet);

    const QString name = nameOf(Queue(queue));
    const int before = CupsQueues::lastJobId(name);
    const qsizetype documents = documentsOf(Queue(queue)).size();
    const bool toFile = queue == GenericPpd || queue == CustomPpd;
    if (toFile) {
        QFile::remove((queue == GenericPpd ? m_generic : m_custom)->outputFile());
    }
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

    QString document;
    for (int i = 0; i < 300 && document.isEmpty(); ++i) {
        const QStringList received = documentsOf(Queue(queue));
        if (toFile) {
            document = !received.isEmpty() && TestUtil::pdfText(received.constFirst()).contains(title)
                ? received.constFirst()
                : QString();
        } else {
            document = received.size() > documents ? received.constLast() : QString();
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

void TestTesslingPaper::paperTheQueueCannotTake_data()
{
    QTest::addColumn<int>("queue");
    QTest::addColumn<double>("width"); // the template's paper, upright
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("landscape");

    // Fixed sizes only, on a file device: the driver would put them on its default paper, shrunk.
    QTest::newRow("generic PPD: 58 mm roll") << int(GenericPpd) << 58.0 << 150.0 << false;
    QTest::newRow("generic PPD: 80 mm roll") << int(GenericPpd) << 80.0 << 200.0 << false;
    QTest::newRow("generic PPD: 100x150 mm label") << int(GenericPpd) << 100.0 << 150.0 << false;
    // Custom sizes up to 215.9 mm wide: A3 would come out on A4.
    QTest::newRow("custom-size PPD: A3") << int(CustomPpd) << 297.0 << 420.0 << false;
    QTest::newRow("custom-size PPD: A3 landscape") << int(CustomPpd) << 297.0 << 420.0 << true;
    // Letter, Legal, A4, #10 and DL only: the printer would have CUPS cancel the job.
    QTest::newRow("raster emulator: A5 landscape") << int(RasterEmulator) << 148.0 << 210.0 << true;
    QTest::newRow("raster emulator: 80 mm roll") << int(RasterEmulator) << 80.0 << 200.0 << false;
    QTest::newRow("raster emulator: 100x150 mm label") << int(RasterEmulator) << 100.0 << 150.0 << false;
    QTest::newRow("raster emulator: A3") << int(RasterEmulator) << 297.0 << 420.0 << false;
}

void TestTesslingPaper::paperTheQueueCannotTake()
{
    QFETCH(int, queue);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, landscape);

    const QString name = nameOf(Queue(queue));
    const int before = CupsQueues::lastJobId(name);
    const QStringList documents = documentsOf(Queue(queue));
    QStringList records;
    const QStringList boxes = printOn(name, paperTemplate(width, height, landscape, u"不会打印"_s), &records);
    const QSizeF page = landscape ? QSizeF(height, width) : QSizeF(width, height);
    const QString expected = u"报表打印报错：打印机不支持报表的纸张（%1 × %2 mm）：%3"_s.arg(page.width(), 0, 'f', 1)
                                 .arg(page.height(), 0, 'f', 1)
                                 .arg(name);
    QCOMPARE(boxes, QStringList {expected});
    QCOMPARE(records, QStringList {u"报表|"_s + expected});
    QCOMPARE(CupsQueues::lastJobId(name), before);
    QCOMPARE(documentsOf(Queue(queue)), documents);
}

void TestTesslingPaper::jobCupsCancelsShowsWhy_data()
{
    QTest::addColumn<QString>("ppd"); // the driver of a queue on a failing device; empty: a raster printer's
                                      // queue without a driver
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("why"); // CUPS's reason, in part

    // Taken, then aborted by CUPS when the device fails: through Qt's printer and as a finished PDF.
    QTest::newRow("generic PPD, failing device: A4") << CupsQueues::GenericPdfPpd << 210.0 << 297.0 << u"serial port"_s;
    QTest::newRow("generic PPD, failing device: 58 mm roll as finished PDF")
        << CupsQueues::GenericPdfPpd << 58.0 << 150.0 << u"serial port"_s;
    QTest::newRow("custom-size PPD, failing device: 80 mm roll")
        << CupsQueues::CustomSizePpd << 80.0 << 200.0 << u"serial port"_s;
    // No driver to ask, so the job goes; the printer refuses it and CUPS cancels it.
    QTest::newRow("raster printer without a driver: A4")
        << QString() << 210.0 << 297.0 << u"Printer cannot print with supplied options"_s;
}

void TestTesslingPaper::jobCupsCancelsShowsWhy()
{
    QFETCH(QString, ppd);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, why);

    CupsQueues::PpdQueue failing;
    CupsQueues::EvePrinter raster;
    const QString failure = ppd.isEmpty()
        ? raster.start(CupsQueues::EvePrinter::OfficeRaster, CupsQueues::EvePrinter::NoDriver)
        : failing.createFailing(ppd);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString name = ppd.isEmpty() ? raster.name() : failing.name();

    QStringList records;
    const QStringList boxes = printOn(name, paperTemplate(width, height, false, u"被取消"_s), &records);
    const QString expected = u"报表打印报错：打印任务被取消："_s + name + u'（';
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(
        boxes.constFirst().startsWith(expected) && boxes.constFirst().contains(why), qPrintable(boxes.constFirst()));
    QCOMPARE(records, QStringList {u"报表|"_s + boxes.constFirst()});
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
    CupsQueues::EvePrinter withoutDriver;
    const QString failure = withoutDriver.start(CupsQueues::EvePrinter::OfficeRaster, CupsQueues::EvePrinter::NoDriver);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString title = u"横向"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);

    KorvaneInstance::Options options;
    options.installTessling = false;
    options.printers = QString(); // the real CUPS queues
    const QString eve = m_eve->name();
    options.prepare = [&](TestUtil::ProgramFolder& folder) {
        folder.installProgram(u"Tessling"_s);
        folder.writeFile(u"Report/物流/总公司/纸张-横向.rmf"_s, paperTemplate(148, 210, true, title));
        folder.writeFile(u"Report/物流/总公司/纸张-停用.rmf"_s, paperTemplate(210, 297, false, u"不会打印"_s));
        folder.writeFile(u"Report/物流/总公司/纸张-小票.rmf"_s, paperTemplate(80, 200, false, u"不会打印"_s));
        folder.writeFile(u"Report/物流/总公司/纸张-取消.rmf"_s, paperTemplate(210, 297, false, u"被取消"_s));
        TdmDatabase database(folder.filePath(u"Korvane.db"_s));
        for (const auto& [useRange, queue] : {std::pair {u"横向"_s, eve},
                 std::pair {u"停用"_s, rejecting.name()},
                 std::pair {u"小票"_s, m_raster->name()},
                 std::pair {u"取消"_s, withoutDriver.name()}}) {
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

    // The page is told the task was taken; the person printing sees why nothing came out.
    const int rasterJobs = CupsQueues::lastJobId(m_raster->name());
    const QList<std::pair<QString, QString>> refusals = {
        {u"停用"_s, u"报表打印报错：打印机不可用："_s + rejecting.name() + u"（不接受打印任务）"_s},
        {u"小票"_s, u"报表打印报错：打印机不支持报表的纸张（80.0 × 200.0 mm）："_s + m_raster->name()},
        {u"取消"_s,
            u"报表打印报错：打印任务被取消："_s + withoutDriver.name()
                + u"（Printer cannot print with supplied options.）"_s},
    };
    const qsizetype records = korvane.errRecords().size();
    for (qsizetype i = 0; i < refusals.size(); ++i) {
        const auto& [useRange, expected] = refusals.at(i);
        QVERIFY(print(useRange).contains("\"result\":true"));
        QTRY_VERIFY2_WITH_TIMEOUT(korvane.messageBoxes().size() == i + 1, qPrintable(korvane.output()), 60000);
        QVERIFY2(korvane.messageBoxes().constLast().contains(expected.toUtf8()),
            korvane.messageBoxes().constLast().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(korvane.errRecords().size() == records + i + 1,
            qPrintable(QString::number(korvane.errRecords().size())),
            10000);
        QCOMPARE(korvane.errRecords().constLast().constLast(), expected);
    }
    QCOMPARE(CupsQueues::lastJobId(m_raster->name()), rasterJobs);
}

QTEST_MAIN(TestTesslingPaper)
#include "tst_tessling_paper.moc"
