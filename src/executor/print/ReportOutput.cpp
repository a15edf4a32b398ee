/*
 * Sends a report's print and preview either through the report's own PrintReport and ShowReport or
 * through TestSeams values. When the print folder is set, printing prepares the report and exports
 * a numbered PDF plus one log line. When a log is set, previewing starts a polling timer whose
 * handler either drives the modal window that ShowReport opens or closes it.
 */
#include "executor/print/ReportOutput.h"

#include "platform/core/TestSeams.h"
#include "report/TRMReport.h"
#include "report/prepared/PreparedReport.h"
#include "report/ui/TRMDesignerForm.h"
#include "report/ui/designer/DesignDocument.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace ReportOutput
{

namespace
{

// Opens for append on each call, so lines build up across jobs; a file that cannot be opened drops
// the line silently.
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
    const QString folder = TestSeams::printToDir();
    if (folder.isEmpty()) {
        return report.PrintReport(error);
    }
    if (!report.PrepareReport(error)) {
        return false;
    }
    const QDir dir(folder);
    // The next number comes from counting the existing job PDFs: with two present, the new file is
    // job-3.pdf.
    const QString name = u"job-%1.pdf"_s.arg(dir.entryList({u"job-*.pdf"_s}, QDir::Files).size() + 1);
    if (!report.exportToPdf(dir.filePath(name), error)) {
        return false;
    }
    // Logged only after a successful export, so each log line names a file that was written.
    appendLine(dir.filePath(u"jobs.log"_s), report.printerName() + u'\t' + name);
    return true;
}

/// Presses the preview's design button, then makes one unsaved edit in the designer.
void editInDesigner(QObject* context, const QString& log)
{
    auto* poll = new QTimer(context);
    // The pressed flag keeps the design action from firing again while the designer is opening;
    // the timer stops only once the designer is the active modal widget.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, log, pressed = false]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* designer = qobject_cast<TRMDesignerForm*>(modal)) {
            poll->stop();
            designer->document().addBand(Report::Band::PageHeader);
            appendLine(log, u"edited"_s);
            poll->deleteLater();
            return;
        }
        if (modal && !pressed) {
            if (auto* design = modal->findChild<QAction*>(u"designAction"_s); design && design->isVisible()) {
                pressed = true;
                // Deferred to the event loop, so the trigger runs after this timeout handler
                // returns.
                QTimer::singleShot(0, design, &QAction::trigger);
            }
        }
    });
    poll->start(20);
}

bool showReport(TRMReport& report, QString* error)
{
    const QString designLog = TestSeams::designEditLog();
    if (!designLog.isEmpty()) {
        // Owns the poll timer until ShowReport returns, so the timer goes away even if the
        // designer never appeared.
        QObject context;
        editInDesigner(&context, designLog);
        return report.ShowReport(nullptr, error);
    }
    const QString log = TestSeams::previewLog();
    if (log.isEmpty()) {
        return report.ShowReport(nullptr, error);
    }
    // Polls until the modal preview is up, notes what it offers, then closes it as the user would.
    QTimer closer;
    // Capturing the stack timer by reference holds because ShowReport runs the modal event loop
    // before this scope ends.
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

} // namespace ReportOutput
