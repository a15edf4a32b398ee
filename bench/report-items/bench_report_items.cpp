// Renders one page with 200 bar codes and a chart (prepare + PDF, as the engine's benchmark measures pages) and
// compares its cost with the engine's per-page figure, taken from bench_report next to this program.
#include "report/TRMReport.h"
#include "report/items/BarcodeItem.h"
#include "report/items/ChartItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace
{

// Adds one ReportTitle band 270 high, holding 200 bar codes and a chart below them.
void buildPage(Report::ReportTemplate& page)
{
    auto* band = new Report::Band(Report::Band::ReportTitle);
    band->setName(u"Title1"_s);
    band->setHeight(270);
    page.addBand(band);
    // 10 columns x 20 rows of Code 128 and EAN-13, then a bar chart below.
    for (int i = 0; i < 200; ++i) {
        auto* code = new Report::BarcodeItem;
        code->setName(u"Code%1"_s.arg(i + 1));
        code->setSymbology(i % 2 ? Report::BarcodeItem::EAN13 : Report::BarcodeItem::Code128);
        // Odd items are EAN-13 with 12 digits; for example, i = 1 gives 690123451001. Even items
        // are Code 128 texts such as KV-100000.
        code->setText(i % 2 ? u"69012345%1"_s.arg(1000 + i) : u"KV-%1"_s.arg(100000 + i));
        // The column is i % 10 in steps of 19 and the row is i / 10 in steps of 10. For example, i
        // = 37 sits at x 133, y 30. The last row starts at y 190, so the chart at y 205 sits below
        // it.
        code->setGeometry(QRectF((i % 10) * 19, (i / 10) * 10, 18, 9));
        band->addItem(code);
    }
    auto* chart = new Report::ChartItem;
    chart->setName(u"Chart1"_s);
    chart->setTitle(u"月度销量"_s);
    chart->setValues(u"1月=12;2月=18;3月=9;4月=22;5月=17;6月=25"_s);
    chart->setGeometry(QRectF(0, 205, 190, 60));
    band->addItem(chart);
}

/// The engine's "ms per page" from bench_report, or -1.
double enginePerPage()
{
    // Runs bench_report from this program's own folder, waiting up to 600 s. It takes the first
    // "<number> ms per page" from the output, or -1 on a timeout or no match.
    QProcess engine;
    engine.start(QCoreApplication::applicationDirPath() + u"/bench_report"_s);
    if (!engine.waitForFinished(600000)) {
        return -1;
    }
    const QString out = QString::fromUtf8(engine.readAllStandardOutput());
    static const QRegularExpression perPage(u"([0-9.]+) ms per page"_s);
    const auto match = perPage.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    TRMReport report;
    buildPage(*report.reportTemplate());
    QString error;
    constexpr int Runs = 5;
    double best = 1e300;
    double bestPrepare = 1e300;
    // Each run is timed from before prepare to after the PDF export. bestPrepare is a separate
    // minimum, so the two figures may come from different runs.
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!report.PrepareReport(&error)) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(error));
            return 1;
        }
        bestPrepare = std::min(bestPrepare, timer.nsecsElapsed() / 1e6);
        if (!report.exportToPdf(dir.filePath(u"items.pdf"_s), &error)) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(error));
            return 1;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    // A number given on the command line is used instead of running bench_report.
    const double engine = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : enginePerPage();
    std::printf("page with 200 bar codes and a chart   %.2f ms (prepare + PDF, best of %d)\n", best, Runs);
    std::printf("  of which prepare                    %.2f ms\n", bestPrepare);
    if (engine > 0) {
        std::printf("engine's cost per page                %.2f ms (bench_report)\n", engine);
        // The limit of 3 is only printed next to the ratio; nothing checks it.
        std::printf("ratio                                 %.1f (limit 3)\n", best / engine);
    } else {
        std::printf("engine's cost per page                unknown (run bench_report, or pass its ms per page)\n");
    }
    return 0;
}
