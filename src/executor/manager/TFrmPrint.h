#pragma once

#include "data/dataset/TClientDataSet.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <array>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TRMReport;
class TdmQBServer;

/// The report manager ("报表打印"): lists the reports of one print type of a product and company, prints,
/// previews or designs the chosen one over the task's data sets (cds1..cds10 of DMPrint) in the mode its
/// name asks for, and maintains the company's report files locally and on the middleware server.
///
/// Creation contract: set the six F fields and the middleware module, then exec(). The report module DMPrint
/// must exist; without a middleware module the server operations fail with their own texts.
/// Plain mode lists FLocalDir's files "FPrintType-name.rmf"; list mode (FReportFileList other than "[]")
/// lists the remarks of a JSON array of {reportFileName, reportFileRemark}.
///
/// Names from the list or typed by the user never reach outside FLocalDir: such a name counts as a missing
/// file (print, preview, design, delete) or as the operation's failure. Copies and downloads write beside the
/// target and rename, never over an existing file.
///
/// Errors that escape a handler are shown in the error box; the window stays open. Main thread only.
///
/// Test seam: TESSLING_MANAGER_SCRIPT plays a user's steps once the window shows (ManagerScript.h).
class TFrmPrint : public QDialog
{
    Q_OBJECT

public:
    explicit TFrmPrint(QWidget* owner = nullptr);
    ~TFrmPrint() override;

    // --- set by the creator before the window shows ---
    bool FExportExcel = false; ///< the preview offers its save-to-Excel button
    QString FLocalDir; ///< local report folder of product and company, no trailing separator
    QString FServerDir; ///< the same folder under the server report folder (Windows form), no trailing "\"
    QString FPrintType;
    QString FTemplateDir; ///< blank templates for new reports
    QString FReportFileList; ///< "[]" (or empty): plain mode; otherwise the JSON list of list mode

    /// The middleware module of the server operations (not owned; may be nullptr).
    void setServer(TdmQBServer* server);

    // --- report list and printing ---
    /// Adds the bare names of the files under @p folder (and its subfolders, depth first) ending in
    /// @p extension (exact case) to @p names.
    static void FindReportFiles(const QString& folder, const QString& extension, QStringList& names);
    void FillReportList(const QString& folder, const QString& printType, const QString& extension);
    void ShowReportFileList(const QString& listText);
    void RefreshTemplateList();
    /// @return the file part of a shown name: the name itself in plain mode, the list element's file name in
    ///         list mode (empty when none matches or the list cannot be read, which is then shown)
    QString GetReportFileName(const QString& listText, const QString& shownName);
    void BackupDatasets();
    void RestoreDatasets();
    void ApplySortFromName(const QString& reportName);
    static void SetLineMemos(TRMReport& report, const QString& value);

    // --- template maintenance ---
    void UpdateReportFileList(const QString& action, const QString& oldRemark, const QString& newName);
    /// @return the last-write time of exactly @p path (local time), invalid when it cannot be read.
    static QDateTime GetLocalFileTime(const QString& path);
    /// @return the server file's modification time, invalid when the server does not answer.
    QDateTime GetRemoteFileTime(const QString& serverPath) const;
    /// Sets @p path's last-write time to @p localTime cut to an even second; years outside 1980..2107 and
    /// every failure leave the file as it was.
    static void SetFileModifyTime(const QString& path, const QDateTime& localTime);

    /// The largest report file that may be uploaded.
    static constexpr qint64 MaxUploadSize = 5 * 1024 * 1024;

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

    TClientDataSet cdsReportList;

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

protected:
    void showEvent(QShowEvent* event) override;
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

    /// @return the report component of DMPrint. @throws EPlatformError when there is no report module
    static TRMReport& report();

    /// Runs @p handler (through handle()) when @p button is pressed.
    void onClick(QPushButton* button, void (TFrmPrint::*handler)());
    void FormCreate();
    void FormShow();
    void FormClose();
    void buildMainControls();
    void buildWorkPanels();
    QFrame* workPanel(const QString& objectName, const QString& title);

    bool listMode() const;
    /// @return the report path of a shown name (empty when the name would leave FLocalDir); @p fileName
    ///         receives the name's file part, @p shownPath the path as the messages show it.
    QString reportPath(const QString& shownName, QString* fileName = nullptr, QString* shownPath = nullptr);
    /// @return the path of a new report named @p name (empty when it would leave FLocalDir).
    QString newReportPath(const QString& name) const;
    /// Checks the combo for print, preview, design and delete and finds the report's file; a missing file
    /// shows "报表文件(path)" followed by @p missingEnding.
    /// @return false after the message was shown
    bool chosenReport(const QString& missingEnding, QString* path, QString* fileName);
    void runReport(bool print);
    void runLoop(TClientDataSet& records, const QString& path, bool print);
    void runGroups(TClientDataSet& work, const QString& field, const QString& path);
    /// Loads the template, ignoring the outcome as the report component's callers do.
    void loadReport(const QString& path);
    void printOrPreview(bool print);
    void refillAndSelect(const QString& name);
    /// Fills @p box from the server listing of this print type. @return false when the listing failed.
    bool listServerReports(QListWidget* box);
    void FillRemoteReportList(QListWidget* box);

    /// Runs an event handler: an error that escapes it is shown in the error box.
    template <typename Handler> void handle(Handler&& handler);

    TdmQBServer* m_server = nullptr;
    std::array<TClientDataSet, 10> FBackupSets;
    std::array<bool, 10> m_backupOpen {};
    bool m_shown = false;
};

/// The report manager while it is shown (nullptr otherwise).
extern TFrmPrint* FrmPrint;
