/*
 * Redirects printing and preview when environment variables ask for it. TESSLING_PRINT_TO_DIR
 * makes a print prepare the report, write it as a numbered PDF and log a line with the printer
 * name; TESSLING_PREVIEW_LOG logs what the modal preview offers and closes it. Without these
 * variables both calls go straight to the report.
 */
#include "executor/app/TestSeams.h"

#include "report/TRMReport.h"
#include "report/prepared/PreparedReport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace TestSeams
{

namespace
{

void appendLine(const QString& fileName, const QString& line)
{
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line.toUtf8() + '\n');
    }
}

} // namespace

bool printReport(TRMReport& report, QString* error)
{
    const QString folder = qEnvironmentVariable("TESSLING_PRINT_TO_DIR");
    if (folder.isEmpty()) {
        return report.PrintReport(error);
    }
    if (!report.PrepareReport(error)) {
        return false;
    }
    const QDir dir(folder);
    // Numbered from the count of job files already there: with two present the next is job-3.pdf.
    const QString name = u"job-%1.pdf"_s.arg(dir.entryList({u"job-*.pdf"_s}, QDir::Files).size() + 1);
    if (!report.exportToPdf(dir.filePath(name), error)) {
        return false;
    }
    appendLine(dir.filePath(u"jobs.log"_s), report.printerName() + u'\t' + name);
    return true;
}

bool showReport(TRMReport& report, QString* error)
{
    const QString log = qEnvironmentVariable("TESSLING_PREVIEW_LOG");
    if (log.isEmpty()) {
        return report.ShowReport(nullptr, error);
    }
    // Polls until the modal preview is up, notes what it offers, then closes it as the user would.
    QTimer closer;
    // Fires every 10 ms during ShowReport's modal loop and does nothing until a modal widget is
    // active.
    QObject::connect(&closer, &QTimer::timeout, &closer, [&closer, &report, log] {
        QWidget* preview = QApplication::activeModalWidget();
        if (!preview) {
            return;
        }
        closer.stop();
        appendLine(log,
            QString::number(int(report.previewButtons())) + u'\t'
                + QString::number(report.preparedReport().pageCount()));
        preview->close();
    });
    closer.start(10);
    return report.ShowReport(nullptr, error);
}

} // namespace TestSeams
