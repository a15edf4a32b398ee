/*
 * Runs a report's prepare work on a worker thread. The GUI thread first blocks for ShowAfterMs,
 * then, if the work is still running, shows a modal busy dialog and runs a local event loop. A 100
 * ms timer polls the shared done flag and shows the report's page count, and the dialog's cancel
 * asks the report to stop. The worker's result and error are copied out only after the thread has
 * been joined.
 */
#include "report/ui/PrepareProgress.h"

#include "report/TRMReport.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace Report::PrepareProgress
{

bool run(TRMReport& report, const std::function<bool(QString* error)>& work, QString* error)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())
        || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return work(error);
    }
    bool ok = false;
    QString why;
    // Atomic because the timer reads it on the GUI thread while the worker sets it; ok and why are
    // read only after the final wait.
    std::atomic_bool done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        ok = work(&why);
        done = true;
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();

    // A short prepare ends here as if it had run on this thread: nothing else runs meanwhile.
    thread->wait(ShowAfterMs);
    if (!done) {
        QProgressDialog progress(u"正在准备报表…"_s, u"取消"_s, 0, 0, QApplication::activeWindow());
        progress.setObjectName(u"prepareProgressDialog"_s);
        progress.setWindowTitle(u"准备报表"_s);
        progress.setWindowModality(Qt::ApplicationModal);
        // A range of 0 to 0 shows a busy bar. With auto close and reset off, a cancel leaves the
        // dialog up with its cancelling text until the worker ends.
        progress.setMinimumDuration(0);
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&report, &progress] {
            report.cancelPrepare();
            progress.setLabelText(u"正在取消…"_s);
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &progress, [&] {
            if (done) {
                loop.quit();
            } else if (!progress.wasCanceled()) {
                progress.setLabelText(u"正在准备报表…已完成 %1 页"_s.arg(report.preparingPageCount()));
            }
        });
        tick.start(100);
        progress.show();
        if (!done) {
            loop.exec();
        }
    }
    if (!done) {
        // The loop ended for another reason (the application quits): stop the prepare rather than wait for it.
        report.cancelPrepare();
    }
    thread->wait();
    if (error && !ok) {
        *error = why;
    }
    return ok;
}

} // namespace Report::PrepareProgress
