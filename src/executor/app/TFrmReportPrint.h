#pragma once

#include "executor/task/TTaskTemplates.h"
#include "executor/task/TaskErrors.h"
#include "executor/task/TaskState.h"
#include "platform/messages/WindowMessages.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class QTimer;
class TMessageWindow;
class TesslingModules;

/// Tessling's hidden main form: it takes the task from the command line (a stored `print` row) or from copy
/// data, runs it once on the main thread from the timer tmrExec, and closes, telling the caller with
/// WM_PRINTCLOSE (WParam the result code, LParam the DataID).
///
/// The task's values live in a TaskState; templates, versions and transfers are done by TTaskTemplates; the
/// modules belong to the TesslingModules that the main routine hands in. A window task (binding dialog,
/// report manager, picture upload) receives only the values it needs.
///
/// Every routine follows one error convention (TaskErrors): an error raised in its body is written as an
/// error record and most show the same text in the plain message box; the caller then goes on.
///
/// Test hook: env TESSLING_LOAD_PAUSE_MS replaces the 200 ms pause between template load tries.
class TFrmReportPrint : public QWidget
{
    Q_OBJECT

public:
    /// Where the form stands between start and end.
    enum class State {
        Starting,
        EndingAtOnce, ///< the command line did not convert: end without a word to anyone
        WaitingForTask, ///< second start path: WM_TASKSTART posted, waiting for WM_COPYDATA
        NoTask, ///< nothing to run (no task ID, the task did not load, WM_TASKSTART not taken, an error in FormCreate)
        TaskArmed,
        Running,
        Closed,
    };

    /// Runs FormCreate with @p arguments (the command line after the program name); @p modules must outlive
    /// the form.
    TFrmReportPrint(const QStringList& arguments, TesslingModules& modules, QWidget* parent = nullptr);
    ~TFrmReportPrint() override;

    State state() const;
    /// @return the handle of the form's message window (WParam of WM_TASKSTART).
    WinMsg::HWND windowHandle() const;
    /// Called by the main routine once the report module exists and the message loop is about to run: a
    /// form without a task closes itself (WM_PRINTCLOSE 0) as soon as the loop turns.
    void startMessageLoop();

    /// Ends Tessling as if its main form closed after the task: the caller receives WM_PRINTCLOSE (unless it
    /// asked Tessling to close), open windows close as cancelled and the message loop ends. Used for the end
    /// of the desktop session (SIGTERM, SIGHUP).
    void closeAsEnded();

    /// @return the task's state (read-only; for the main routine and diagnostics).
    const TaskState& task() const;

private:
    // --- start-up and task loading ---
    void FormCreate(const QStringList& arguments);
    void FormClose();
    void FormDestroy();
    void KillSelf();
    void GetPrintData(qint32 taskId);
    bool GetReportData();
    void BringAppToFront();

    // --- task execution ---
    void tmrExecTimer();
    void tmrSetFrontTimer();
    void ReportPrint();
    void ReportPreview();
    void ReportDesign();

    // --- window tasks ---
    void BindPrinter();
    void CustomPrint();
    void PictureUpload();

    WinMsg::LRESULT WMQXPrint(WinMsg::WPARAM wParam);
    WinMsg::LRESULT WMCopyData(quintptr dwData, const QByteArray& data);
    WinMsg::LRESULT WMPrintClose();

    /// Closes the main form: FormClose (unless WM_PRINTCLOSE unbound it), then the program ends.
    void closeMainForm();
    /// Ends the program without reporting (KillSelf, WM_PRINTCLOSE received).
    void endProgram();
    /// Closes every open popup, box and modal window, innermost first, as if cancelled; from then on every
    /// window that opens closes at once and every box answers as closed, unseen.
    void closeOpenWindows();

    TesslingModules& m_modules;
    TaskState m_task;
    TaskErrors m_errors;
    TTaskTemplates m_templates;
    QTimer* tmrExec = nullptr;
    QTimer* tmrSetFront = nullptr;
    State m_state = State::Starting;
    bool m_onCloseBound = true; ///< false once WM_PRINTCLOSE was received: closing then sends nothing
    std::unique_ptr<TMessageWindow> m_window;
    QObject* m_lateWindowCloser = nullptr; ///< set once the caller asked to end during a task
};
