// Renders a master/detail report of 1,000 rows (200 orders with 4 lines each, about 30 pages) to PDF and
// prints pages per second, the time to the first prepared page and the peak memory.
#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/LineItem.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace
{

// Builds a memo as tall as the band, at horizontal offset left, with a bottom frame, and hands it
// to the band through addItem.
void addMemo(Report::Band* band, const QString& name, double left, double width, const QString& text)
{
    auto* memo = new Report::MemoItem;
    memo->setName(name);
    // The top is 0 and the height is read from the band, so the band's height must already be set;
    // addBand sets it before returning the band.
    memo->setGeometry(QRectF(left, 0, width, band->height()));
    memo->setText(text);
    memo->setFrame(Report::MemoItem::FrameBottom);
    band->addItem(memo);
}

Report::Band* addBand(Report::ReportTemplate& t, Report::Band::BandType type, const QString& name, double height)
{
    auto* band = new Report::Band(type);
    band->setName(name);
    band->setHeight(height);
    t.addBand(band);
    return band;
}

// Lays out a page header, a master band over DataSet1, a detail band over DataSet2 and a page
// footer; each row of memos spans 0 to 190, e.g. 0+40, 40+90 and 130+60 on the Orders band.
void buildTemplate(Report::ReportTemplate& t)
{
    auto* header = addBand(t, Report::Band::PageHeader, u"PageHeader"_s, 12);
    addMemo(header, u"Title"_s, 0, 190, u"订单明细表  打印日期 [Date]"_s);
    auto* orders = addBand(t, Report::Band::MasterData, u"Orders"_s, 8);
    orders->setDataSource(u"DataSet1"_s);
    addMemo(orders, u"OrderNo"_s, 0, 40, u"[DataSet1.\"OrderNo\"]"_s);
    addMemo(orders, u"Customer"_s, 40, 90, u"客户：[DataSet1.\"Customer\"]"_s);
    // Sums the detail Amount field; order 1's lines carry 10.25, 10.5, 10.75 and 11.00 from fill,
    // so their total is 42.50.
    addMemo(orders, u"OrderSum"_s, 130, 60, u"合计 [Format(Sum(DataSet2.\"Amount\"), '#,##0.00')]"_s);
    auto* lines = addBand(t, Report::Band::DetailData, u"Lines"_s, 6.5);
    lines->setDataSource(u"DataSet2"_s);
    // Ties detail rows to the current order through OrderNo, which fill writes with the same text
    // into both data sets.
    lines->setMasterFields(u"OrderNo"_s);
    addMemo(lines, u"LineNo"_s, 5, 10, u"[Line#]"_s);
    addMemo(lines, u"Item"_s, 15, 115, u"[DataSet2.\"Item\"]"_s);
    addMemo(lines, u"Amount"_s, 130, 60, u"[DataSet2.\"Amount\"]"_s);
    // items().last() is the Amount memo added just above; the cast holds because every item on
    // this band comes from addMemo.
    static_cast<Report::MemoItem*>(lines->items().last())->setDisplayFormat(u"#,##0.00"_s);
    auto* footer = addBand(t, Report::Band::PageFooter, u"PageFooter"_s, 8);
    addMemo(footer, u"PageNo"_s, 0, 190, u"第[Page#]页 共[TotalPages]页"_s);
}

// Defines the fields and creates both sets before any append; 200 orders with 4 lines give 200
// order rows and 800 line rows, and order 7 is numbered "SO000007".
bool fill(TClientDataSet& orders, TClientDataSet& lines, int orderCount, int linesPerOrder)
{
    bool ok = orders.addFieldDef(u"OrderNo"_s, FieldType::WideString, 20)
        && orders.addFieldDef(u"Customer"_s, FieldType::WideString, 60) && orders.createDataSet()
        && lines.addFieldDef(u"OrderNo"_s, FieldType::WideString, 20)
        && lines.addFieldDef(u"Item"_s, FieldType::WideString, 80) && lines.addFieldDef(u"Amount"_s, FieldType::Float)
        && lines.createDataSet();
    // Testing ok in both loop conditions stops all appends at the first failed call, and fill then
    // returns false.
    for (int o = 1; ok && o <= orderCount; ++o) {
        const QString no = u"SO%1"_s.arg(o, 6, 10, QLatin1Char('0'));
        ok =
            orders.append() && orders.setText(0, no) && orders.setText(1, u"客户%1 有限公司"_s.arg(o)) && orders.post();
        for (int l = 1; ok && l <= linesPerOrder; ++l) {
            ok = lines.append() && lines.setText(0, no) && lines.setText(1, u"商品 %1-%2 规格说明"_s.arg(o).arg(l))
                && lines.setValue(2, o * 10.0 + l * 0.25) && lines.post();
        }
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // Keeps any platform the caller set and otherwise falls back to offscreen, so the benchmark
    // runs without a display; this must happen before QGuiApplication picks its platform.
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The directory lives until main returns, so the default PDF still exists when its size is
    // read, and it is removed afterwards.
    QTemporaryDir dir;
    const QString pdf = args.size() > 1 ? args.at(1) : dir.filePath(u"bench.pdf"_s);

    TClientDataSet orders;
    TClientDataSet lines;
    if (!fill(orders, lines, 200, 4)) {
        std::fprintf(stderr, "cannot fill the data sets\n");
        return 1;
    }
    TRMDBDataSet source1(u"DataSet1"_s, &orders);
    TRMDBDataSet source2(u"DataSet2"_s, &lines);
    TRMReport report;
    report.addDataSource(&source1);
    report.addDataSource(&source2);
    buildTemplate(*report.reportTemplate());

    QElapsedTimer timer;
    qint64 firstPage = -1;
    // Connected before PrepareReport so the signal for page 0 is caught; if it never fires,
    // firstPage stays -1 and prints as -0.0 ms.
    QObject::connect(&report, &TRMReport::pagePrepared, &report, [&](int page) {
        if (page == 0) {
            firstPage = timer.nsecsElapsed();
        }
    });
    QString error;
    // Preparation alone is timed up to prepared; total minus prepared is the PDF export.
    timer.start();
    if (!report.PrepareReport(&error)) {
        std::fprintf(stderr, "prepare failed: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 prepared = timer.nsecsElapsed();
    if (!report.exportToPdf(pdf, &error)) {
        std::fprintf(stderr, "PDF failed: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 total = timer.nsecsElapsed();
    const int pages = report.preparedReport().pageCount();
    rusage usage {};
    // On Linux ru_maxrss is in KiB, which the division by 1024 below turns into MiB.
    getrusage(RUSAGE_SELF, &usage);

    std::printf("rows                 %d (200 orders x 4 lines + 200 order rows)\n", 1000);
    std::printf("pages                %d\n", pages);
    std::printf("time to first page   %.1f ms (two passes: total pages is used)\n", firstPage / 1e6);
    std::printf("prepare              %.1f ms (%.0f pages/s)\n", prepared / 1e6, pages / (prepared / 1e9));
    std::printf(
        "render to PDF        %.1f ms (%.0f pages/s)\n", (total - prepared) / 1e6, pages / ((total - prepared) / 1e9));
    std::printf("prepare + PDF        %.1f ms (%.0f pages/s, %.2f ms per page)\n",
        total / 1e6,
        pages / (total / 1e9),
        total / 1e6 / pages);
    std::printf("PDF size             %lld bytes\n", static_cast<long long>(QFileInfo(pdf).size()));
    std::printf("peak memory (RSS)    %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
