// Prints end-to-end figures of Tessling: a stored task from the start of the process to its PDF on the
// CUPS queue PDFRAW (one page and 1,000 rows), median of several runs, and Tessling's peak memory.
// Usage: bench_tessling [runs]   (default 5; needs scripts/start-cups.sh)
#include "../../tests/executor/process/TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

// Figures for one run, all taken from the same clock started just before Tessling.
struct Figures {
    double toClose = 0; ///< ms from start to WM_PRINTCLOSE
    double toPdf = 0; ///< ms from start to the PDF holding the last row
    qint64 peakKb = 0; ///< Tessling's peak resident memory
};

// Reads VmHWM from /proc/<pid>/status, which gives the peak resident size in kB. It returns 0 when
// the file cannot be opened (the process is gone) or the line is absent. For example, "VmHWM:
// 81234 kB" gives mid(6) trimmed "81234 kB", and its first word is 81234.
qint64 peakResidentKb(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Extracts the text of a PDF with pdftotext, which writes to stdout ("-"). It waits up to 60 s and
// returns whatever was printed, which is empty if the tool fails.
QString pdfText(const QString& file)
{
    QProcess pdftotext;
    pdftotext.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, file, u"-"_s});
    pdftotext.waitForFinished(60000);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

/// One stored task of @p rows rows, printed on PDFRAW. @return false when the PDF never showed the last row.
bool runOnce(MwServer& server, int rows, const QString& out, Figures& figures)
{
    TesslingCase run;
    run.useRealPrinting();
    run.useServer(&server);
    run.folder().writeFile(u"Report/物流/总公司/运单-标准.rmf"_s, templateBytes(u"运单标题"_s));
    run.bindPrinter({u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s}, u"PDFRAW"_s);
    // A new marker each run names the last row, so a PDF left over from an earlier run cannot
    // match. The loop adds rows - 1 ordinary names before it; rows = 2 gives one name plus the
    // marker.
    const QString marker = u"末行"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    QStringList names;
    for (int i = 1; i < rows; ++i) {
        names << u"收件人%1"_s.arg(i);
    }
    names << marker;
    TQBParcel parcel = taskParcel(0, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    parcel.putDataSet(u"Dataset1"_s, nameRows(names));
    const int id = run.storeTask(parcel);
    // Deletes the old PDF so the size and text checks below see only this run's output.
    QFile::remove(out);

    QElapsedTimer clock;
    clock.start();
    if (!run.start(run.taskLine(id))) {
        return false;
    }
    const qint64 pid = run.process().processId();
    qint64 peak = 0;
    // Samples Tessling's peak memory every 5 ms for as long as it runs, up to 120 s. The last
    // sample taken before exit is the one that counts.
    while (run.process().state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        peak = std::max(peak, peakResidentKb(pid));
        QTest::qWait(5);
    }
    run.waitForEnd(1000);
    // Taken after waitForEnd, so toClose includes up to 1 s of that wait.
    figures.toClose = clock.nsecsElapsed() / 1e6;
    figures.peakKb = peak;
    // Polls the output PDF until its text contains the marker, up to 300 s on the same clock. The
    // run succeeds only if the caller received exactly one WM_PRINTCLOSE.
    while (clock.elapsed() < 300000) {
        if (QFileInfo(out).size() > 0 && pdfText(out).contains(marker)) {
            figures.toPdf = clock.nsecsElapsed() / 1e6;
            return run.caller().of(WinMsg::WM_PRINTCLOSE).size() == 1;
        }
        QTest::qWait(20);
    }
    return false;
}

// Takes the middle of a sorted copy. With an even count it takes the upper middle, e.g. index 2 of
// 4 values. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // At least 1 run, even for 0 or a non-numeric argument.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const QString out = qEnvironmentVariableIsEmpty("KORVANE_PDF_OUT") ? u"/tmp/korvane-pdf/out.pdf"_s
                                                                       : qEnvironmentVariable("KORVANE_PDF_OUT");
    // A lock file beside the output PDF, so that two runs do not write the same file. tryLock
    // waits up to 300 s for another holder.
    QLockFile lock(out + u".lock"_s);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(300000)) {
        std::fprintf(stderr, "the PDF queue is held by another run\n");
        return 1;
    }
    MwServer server;
    server.setQuiet(true);
    if (!server.start()) {
        std::fprintf(stderr, "mwserver did not start\n");
        return 1;
    }
    std::printf("Tessling end to end, stored task -> PDF on CUPS queue PDFRAW, median of %d runs\n", runs);
    std::printf("%-14s %16s %16s %16s\n", "task", "to close (ms)", "to PDF (ms)", "peak RSS (MiB)");
    // Two task sizes: 2 rows, printed as "one page", and 1,000 rows. The times are medians over
    // runs; peak memory is the maximum over runs.
    for (const int rows : {2, 1000}) {
        QList<double> toClose;
        QList<double> toPdf;
        qint64 peakKb = 0;
        for (int i = 0; i < runs; ++i) {
            Figures figures;
            // The first failed run ends the program with exit code 1.
            if (!runOnce(server, rows, out, figures)) {
                std::fprintf(stderr, "run %d of the %d-row task failed\n", i + 1, rows);
                return 1;
            }
            toClose << figures.toClose;
            toPdf << figures.toPdf;
            peakKb = std::max(peakKb, figures.peakKb);
        }
        std::printf("%-14s %16.1f %16.1f %16.1f\n",
            qPrintable(rows == 2 ? u"one page"_s : u"%1 rows"_s.arg(rows)),
            median(toClose),
            median(toPdf),
            peakKb / 1024.0);
    }
    return 0;
}
