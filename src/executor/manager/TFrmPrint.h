#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class InterruptibleWait;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ReportRunner;
class ReportServerFiles;
class TDMPrint;
class TdmQBServer;

/// The report manager ("报表打印"): lists the reports of one print type of a product and company, prints,
/// previews or designs the chosen one over the task's data sets (ReportRunner) in the mode its name asks for,
/// and maintains the company's report files locally and on the middleware server (ReportServerFiles).
///
/// Plain mode lists FLocalDir's files "FPrintType-name.rmf"; list mode (FReportFileList other than "[]")
/// lists the remarks of a JSON array of {reportFileName, reportFileRemark}.
///
/// Names from the list never reach outside FLocalDir: such a name counts as a missing file (print, preview,
/// design, delete) or as the operation's failure. A name the user types is one file name: one with a folder
/// separator fails as the operation does. Copies and downloads write beside the target and rename, never over
/// an existing file; new files get the permissions the user's umask gives.
///
/// Buttons that are not shown (folded away, hidden in list mode, covered by a work panel) are disabled and out
/// of the tab order. Escape closes the open work panel, or the window when none is open. While a server
/// operation runs (the connection at show included) the window keeps painting with a busy cursor, its other
/// controls are disabled, and 关闭, the close icon and Escape close it at once: the server call is given up
/// (InterruptibleWait) and the operation's remaining steps are dropped without a message.
///
/// Errors that escape a handler are shown in the error box; the window stays open. Main thread only. Tests
/// find the controls by their object names (the window's component names).
///
/// Test seam: TESSLING_MANAGER_SCRIPT plays a user's steps once the window shows (ManagerScript.h).
class TFrmPrint : public QDialog
{
    Q_OBJECT

public:
    /// The task's values, set by the creator.
    struct Settings {
        bool FExportExcel = false; ///< the preview offers its save-to-Excel button
        QString FLocalDir; ///< local report folder of product and company, no trailing separator
        QString FServerDir; ///< the same folder under the server report folder (Windows form), no trailing "\"
        QString FPrintType;
        QString FTemplateDir; ///< blank templates for new reports
        QString FReportFileList; ///< "[]" (or empty): plain mode; otherwise the JSON list of list mode
    };

    /// The middleware module and the company's server report folder, once connected.
    struct ServerLink {
        TdmQBServer* server = nullptr; ///< not owned; nullptr: the server operations fail with their own texts
        QString FServerDir; ///< as Settings::FServerDir
    };
    /// Connects to the middleware server; runs on the window's thread while the window waits.
    using ServerConnector = std::function<ServerLink()>;

    /// @param module the report module whose data sets and report component the window uses (not owned)
    /// @param server the middleware module of the server operations (not owned; nullptr: they fail with
    ///               their own texts)
    TFrmPrint(TDMPrint& module, const Settings& settings, TdmQBServer* server, QWidget* owner = nullptr);
    /// A window that shows at once and connects afterwards: @p connect runs once the window has shown, as a
    /// server operation does (busy, closable); its link replaces settings.FServerDir.
    TFrmPrint(TDMPrint& module, const Settings& settings, ServerConnector connect, QWidget* owner = nullptr);
    ~TFrmPrint() override;

    /// @return the report file list as the maintenance operations left it.
    QString reportFileList() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    /// Kinds of the message box routine used here.
    enum BoxKind {
        Warning = 1,
        Information = 2,
        Error = 3,
        Question = 4,
        QuestionNoDefault = 6,
    };
    class ServerBusy;

    /// Runs @p handler (through handle()) when @p button is pressed.
    void onClick(QPushButton* button, void (TFrmPrint::*handler)());
    void FormCreate();
    void FormShow();
    void FormClose();
    void buildMainControls();
    void buildWorkPanels();
    QFrame* workPanel(const QString& objectName, const QString& title);

    // --- event handlers ---
    void btnPrintClick();
    void btnPreviewReportClick();
    void btnDesignReportClick();
    void btnCloseClick();
    void ckb_WGPXClick();
    void cbReportListChange();
    void rbbMoreClick();
    void rpnlTitleDblClick();
    void btnCopyClick();
    void rbbOpenReportDirClick();
    void btnAddReportClick();
    void btnAddNewReportClick();
    void btnDeleteReportClick();
    void btnEditReportNameMainClick();
    void RzBitBtn2Click();
    void btnEditReportNameClick();
    void btnUploadReportClick();
    void btnUploadClick();
    void lstUploadReportListClick();
    void btnDownloadReportClick();
    void btnDownloadClick();
    void lstDownloadReportListClick();

    // --- report list ---
    void FillReportList(const QString& folder, const QString& printType, const QString& extension);
    void ShowReportFileList(const QString& listText);
    void RefreshTemplateList();
    /// @return the file part of a shown name: the name itself in plain mode, the list element's file name in
    ///         list mode (empty when none matches or the list cannot be read, which is then shown)
    QString GetReportFileName(const QString& listText, const QString& shownName);
    void UpdateReportFileList(const QString& action, const QString& oldRemark, const QString& newName);
    void refillAndSelect(const QString& name);
    bool listMode() const;
    /// @return the report path of a shown name (empty when the name would leave FLocalDir); @p fileName
    ///         receives the name's file part, @p shownPath the path as the messages show it.
    QString reportPath(const QString& shownName, QString* fileName = nullptr, QString* shownPath = nullptr);
    /// @return the path of a new report named @p name (empty when the name is no plain file name).
    QString newReportPath(const QString& name) const;
    /// Checks the combo for print, preview, design and delete and finds the report's file; a missing file
    /// shows "报表文件(path)" followed by @p missingEnding.
    /// @return false after the message was shown
    bool chosenReport(const QString& missingEnding, QString* path, QString* fileName);
    void runReport(bool print);

    // --- panels and access ---
    void showPanel(QFrame* panel);
    void hidePanel(QFrame* panel);
    /// Enables the controls that are shown and takes the others out of the tab order.
    void updateAccess();
    /// Fills @p box from the server listing of this print type.
    /// @param reason receives why the listing failed
    /// @return false when the listing failed
    bool listServerReports(QListWidget* box, QString* reason);
    /// Runs the connector given at creation, once, as a server operation.
    void connectServer();

    /// Runs an event handler: an error that escapes it is shown in the error box.
    template <typename Handler> void handle(Handler&& handler);

    bool FExportExcel = false;
    QString FLocalDir;
    QString FServerDir;
    QString FPrintType;
    QString FTemplateDir;
    QString FReportFileList;

    std::unique_ptr<ReportRunner> m_runner;
    std::unique_ptr<ReportServerFiles> m_serverFiles;
    bool m_shown = false;
    bool m_canPrint = true; ///< false when cds1 was not open at show
    bool m_busy = false; ///< a server operation runs
    bool m_closed = false; ///< the window was closed (possibly during a server operation)
    InterruptibleWait* m_serverWait = nullptr; ///< the running server operation's wait, interrupted by a close
    ServerConnector m_connect; ///< runs once after the show; empty when the server was given
    QList<QFrame*> m_openPanels; ///< open work panels, the topmost last

    // --- controls (named as the window's components) ---
    QFrame* rpnlTitle = nullptr;
    QFrame* pnlPrintInfo = nullptr;
    QLineEdit* edtPrintInfo = nullptr;
    QPushButton* btnCopy = nullptr;
    QComboBox* cbReportList = nullptr;
    QLineEdit* edtReportType = nullptr;
    QCheckBox* ckb_WGPX = nullptr;
    QFrame* rzpMain = nullptr;
    QPushButton* btnPrint = nullptr;
    QPushButton* btnPreviewReport = nullptr;
    QPushButton* rbbMore = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnAddReport = nullptr;
    QPushButton* btnDeleteReport = nullptr;
    QPushButton* btnDesignReport = nullptr;
    QPushButton* btnEditReportNameMain = nullptr;
    QPushButton* btnUploadReport = nullptr;
    QPushButton* btnDownloadReport = nullptr;
    QPushButton* RzBitBtn2 = nullptr;
    QPushButton* rbbOpenReportDir = nullptr;

    QFrame* pnlCreateReport = nullptr;
    QListWidget* flbReportTemp = nullptr;
    QLineEdit* edtNewReportName = nullptr;
    QPushButton* btnAddNewReport = nullptr;
    QPushButton* btnCloseCreateReport = nullptr;

    QFrame* pnlEditReportName = nullptr;
    QLabel* lblEditCaption = nullptr;
    QLineEdit* edtOldReportName_Edit = nullptr;
    QLineEdit* edtNewReportName_Edit = nullptr;
    QLabel* rlbEditInfo1 = nullptr;
    QLabel* rlbEditInfo2 = nullptr;
    QPushButton* btnEditReportName = nullptr;
    QPushButton* btnCloseEditReportName = nullptr;

    QFrame* pnlUploadReport = nullptr;
    QListWidget* lstUploadReportList = nullptr;
    QLineEdit* edtUploadReportName = nullptr;
    QPushButton* btnUpload = nullptr;
    QPushButton* btnCloseUpload = nullptr;

    QFrame* pnlDownloadReport = nullptr;
    QListWidget* lstDownloadReportList = nullptr;
    QLineEdit* edtDownloadReportName = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnCloseDownload = nullptr;
};
