#pragma once

#include "data/parcel/TQBParcel.h"
#include "platform/messages/WindowMessages.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QTimer;
class TdmQBServer;
class TMessageWindow;

/// Tessling's hidden main form: it takes the task from the command line (a stored `print` row) or from copy
/// data, runs it once on the main thread from the timer tmrExec, and closes, telling the caller with
/// WM_PRINTCLOSE (WParam the result code, LParam the DataID).
///
/// Every routine follows one error convention: an error raised in its body is written as an error record
/// (the task's product, company and operator, an ErrType, the routine's step text + "报错：" + the message)
/// and most show the same text in the plain message box; the caller then goes on.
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

    /// Runs FormCreate with @p arguments (the command line after the program name).
    explicit TFrmReportPrint(const QStringList& arguments, QWidget* parent = nullptr);
    ~TFrmReportPrint() override;

    State state() const;
    /// @return the handle of the form's message window (WParam of WM_TASKSTART).
    WinMsg::HWND windowHandle() const;
    /// Called by the main routine once the report module exists and the message loop is about to run: a
    /// form without a task closes itself (WM_PRINTCLOSE 0) as soon as the loop turns.
    void startMessageLoop();

    // --- fields shared by the task routines ---
    QString FLocalReportRoot; ///< program folder + "/Report/"
    QString FServerReportRoot; ///< server template root ending in "\"; empty until read
    WinMsg::HWND FCallerWnd = 0;
    qint32 FDataID = 0;
    qint32 FTaskID = 0;
    TQBParcel FParcel;
    quint8 FReportOperator = 0;
    QString FProductName;
    QString FTotalCompany;
    QString FOperator;
    QString FPrintType;
    QString FUseRange;
    QString FPrinter;
    qint32 FPrintNumber = 0;
    qint32 FResultCode = 0;
    QString FReportSetPrinter;
    bool FExportExcel = false;
    QString FPictureUploadParams;
    QString FReportFileList;
    QString FLocalIni;
    QString FServerIni;
    QString FVersionKey;

    // --- start-up and task loading ---
    void GetPrintData(qint32 taskId);
    bool GetReportData();
    void BringAppToFront();

    // --- task execution ---
    void tmrExecTimer();
    void tmrSetFrontTimer();
    void ReportPrint();
    void ReportPreview();
    void ReportDesign();

    // --- templates, versions and printer choice ---
    void ConnServer();
    void GetServerReportDir();
    bool IniPrepare();
    bool WhetherUpgrade();
    bool CopyVersion();
    bool ServerVersionAdd1();
    bool ReportFilePrepare(QString& path);
    void CopyReport();
    static bool IsFileInUse(const QString& fileName);
    bool ReportPrepare();
    QString GetPrinterName();

    // --- transfers ---
    void Upload();
    void Down();
    static bool GetFileList(const QString& dir, const QString& mask, QStringList& list);

    /// @return the version key of a template file name: the name without its first ".rmf" (any case).
    static QString versionKeyOf(const QString& fileName);

    QTimer* tmrExec = nullptr;
    QTimer* tmrSetFront = nullptr;

private:
    void FormCreate(const QStringList& arguments);
    void FormClose();
    void FormDestroy();
    void KillSelf();

    WinMsg::LRESULT WMQXPrint(WinMsg::WPARAM wParam);
    WinMsg::LRESULT WMCopyData(quintptr dwData, const QByteArray& data);
    WinMsg::LRESULT WMPrintClose();

    /// Closes the main form: FormClose (unless WM_PRINTCLOSE unbound it), then the program ends.
    void closeMainForm();
    /// Ends the program without reporting (KillSelf, WM_PRINTCLOSE received).
    void endProgram();

    /// Writes an error record with the task's product, company and operator (when the database exists).
    void recordError(const QString& errType, const QString& errInfo) const;
    /// Records and shows @p errInfo (the convention's common case).
    void reportError(const QString& errType, const QString& errInfo) const;
    /// Shows @p text in the plain message box, unless the caller asked Tessling to close: a box would then
    /// be cancelled at once, so none is shown.
    void showMessage(const QString& text) const;

    /// Server paths keep the backslash form; local paths use "/".
    QString localCompanyFolder() const;
    QString serverCompanyFolder() const;
    QString templateFileName() const;
    void transferFailed(const QString& verb, const QString& localFile) const;
    /// @return the middleware module that ConnServer created. @throws EPlatformError when there is none.
    TdmQBServer& server() const;
    /// @return the server's version of FVersionKey, or nothing when the read failed.
    std::optional<int> readServerVersion();

    State m_state = State::Starting;
    bool m_onCloseBound = true; ///< false once WM_PRINTCLOSE was received: closing then sends nothing
    bool m_closeRequested = false; ///< WM_PRINTCLOSE arrived while a task runs
    std::unique_ptr<TMessageWindow> m_window;
};

/// The running Tessling's main form.
extern TFrmReportPrint* FrmReportPrint;
