// A template with many memos, as a report author may produce by mistake: loads it, prepares it over one row and
// over twenty rows, and prints the time and memory of each, against a baseline prepare of a small template in the
// same process.
#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace
{

// Reads the second field of /proc/self/statm, the resident page count, and multiplies it by 4 (KiB
// per 4 KiB page). It returns 0 if the file cannot be read or parsed.
long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

/// @p memos memos in one master band of @p height mm, laid out in rows of ten.
void buildTemplate(Report::ReportTemplate& t, int memos)
{
    auto* band = new Report::Band(Report::Band::MasterData);
    band->setName(u"MasterData1"_s);
    band->setDataSource(u"DataSet1"_s);
    // Rows is memos / 10 rounded up. For example, 150000 memos gives 15000 rows, so the band is
    // 75000 high at 5 per row.
    const int rows = (memos + 9) / 10;
    band->setHeight(rows * 5.0);
    t.addBand(band);
    for (int i = 0; i < memos; ++i) {
        auto* memo = new Report::MemoItem;
        memo->setName(u"Memo%1"_s.arg(i + 1));
        memo->setGeometry(QRectF((i % 10) * 19.0, (i / 10) * 5.0, 19, 5));
        // Odd memos show the Amount field with a thousands format. Even memos hold plain text.
        memo->setText(i % 2 ? u"[DataSet1.\"Amount\"]"_s : u"金额 %1"_s.arg(i));
        memo->setDisplayFormat(i % 2 ? u"#,##0.00"_s : QString());
        band->addItem(memo);
    }
}

// Adds one Float field, Amount, holding 1234.5 + r for each row r. It stops at the first failed
// step.
bool fill(TClientDataSet& data, int rows)
{
    bool ok = data.addFieldDef(u"Amount"_s, FieldType::Float) && data.createDataSet();
    for (int r = 0; ok && r < rows; ++r) {
        ok = data.append() && data.setValue(0, 1234.5 + r) && data.post();
    }
    return ok;
}

// Results of one run. If loading fails, ok stays false and the times stay 0.
struct Run {
    bool ok = false;
    QString error;
    double loadMs = 0;
    double prepareMs = 0;
    int pages = 0;
    long objects = 0;
    long growthKiB = 0;
};

// Memory is sampled before loading, after each prepared page through pagePrepared, and once more
// at the end. growthKiB is the peak minus the first sample.
Run run(const QString& file, int rows)
{
    Run result;
    TClientDataSet data;
    if (!fill(data, rows)) {
        result.error = u"cannot fill the data set"_s;
        return result;
    }
    TRMDBDataSet source(u"DataSet1"_s, &data);
    const long before = residentKiB();
    long peak = before;
    TRMReport report;
    report.addDataSource(&source);
    // The lambda captures peak by reference, and the connection uses report as its context, so it
    // ends when report is destroyed.
    QObject::connect(&report, &TRMReport::pagePrepared, &report, [&](int) { peak = std::max(peak, residentKiB()); });
    QElapsedTimer timer;
    timer.start();
    if (!report.LoadFromFile(file, &result.error)) {
        return result;
    }
    result.loadMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    result.ok = report.PrepareReport(&result.error);
    result.prepareMs = timer.nsecsElapsed() / 1e6;
    peak = std::max(peak, residentKiB());
    result.pages = report.preparedReport().pageCount();
    // objects sums the objects on every prepared page.
    for (const Report::PreparedPage& page : report.preparedReport().pages()) {
        result.objects += page.objects.size();
    }
    result.growthKiB = peak - before;
    return result;
}

void print(const char* title, const Run& r, double baselinePerObjectMs)
{
    std::printf("%-22s %s  load %.0f ms  prepare %.0f ms  %d pages  %ld objects  +%.0f MiB",
        title,
        r.ok ? "ok     " : "refused",
        r.loadMs,
        r.prepareMs,
        r.pages,
        r.objects,
        r.growthKiB / 1024.0);
    // The per-object ratio is printed only for a successful run with objects and a positive
    // baseline. For example, 600 ms over 300,000 objects is 0.002 ms each; against a baseline of
    // 0.001 ms this prints 2.00x.
    if (r.ok && r.objects > 0 && baselinePerObjectMs > 0) {
        std::printf("  %.2fx baseline per object", r.prepareMs / r.objects / baselinePerObjectMs);
    }
    std::printf("\n");
    if (!r.ok) {
        std::printf("%-22s %s\n", "", qPrintable(r.error));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Sets offscreen only when QT_QPA_PLATFORM is empty, so a platform already set is kept.
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int memos = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 150000;
    QTemporaryDir dir;
    const QString small = dir.filePath(u"small.rmf"_s);
    const QString large = dir.filePath(u"large.rmf"_s);
    // Both templates are built, saved to files, and then loaded back inside run, so load time
    // covers reading the file.
    for (const auto& [file, count] : {std::pair {small, 100}, std::pair {large, memos}}) {
        TRMReport maker;
        buildTemplate(*maker.reportTemplate(), count);
        QString error;
        if (!maker.SaveToFile(file, &error)) {
            std::fprintf(stderr, "cannot write the template: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("template               %d memos, %.1f MB\n", memos, QFileInfo(large).size() / 1e6);
    // The baseline uses 100 memos over 20 rows. Its prepare time per object scales the ratios of
    // the large runs.
    const Run baseline = run(small, 20);
    const double perObject = baseline.objects > 0 ? baseline.prepareMs / baseline.objects : 0;
    // Passes 0 so that no ratio is printed for the baseline itself.
    print("baseline (100 memos)", baseline, 0);
    print("large, 1 row", run(large, 1), perObject);
    print("large, 20 rows", run(large, 20), perObject);
    return 0;
}
