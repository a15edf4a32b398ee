#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct TaskState;
class TaskErrors;
class TesslingModules;
class TdmQBServer;

/// Templates, versions, printer choice and template transfers of Tessling's task: the routines of the main
/// form that touch files and the middleware server, kept apart from any window so that tests can drive them
/// in-process. They read and write the task's TaskState and follow its error convention through TaskErrors.
///
/// The result code reported in WM_PRINTCLOSE has this class as its only writer: 0 until an upload or
/// download runs, then that run's outcome (1 sent, 2 the single file failed, 3 a file of the folder failed
/// or the folder is missing). Main thread only.
class TTaskTemplates
{
public:
    TTaskTemplates(TaskState& state, TaskErrors& errors, TesslingModules& modules);

    /// @return the result code of the last upload or download, 0 when none ran.
    qint32 resultCode() const;

    // --- server connection ---
    void ConnServer();
    void GetServerReportDir();

    // --- versions ---
    bool IniPrepare();
    bool WhetherUpgrade();
    bool CopyVersion();
    bool ServerVersionAdd1();

    // --- template file and printer ---
    bool ReportFilePrepare(QString& path);
    void CopyReport();
    static bool IsFileInUse(const QString& fileName);
    /// Loads the task's template into the report module's report and readies it for printing or showing.
    bool ReportPrepare();
    QString GetPrinterName();

    // --- transfers ---
    void Upload();
    void Down();
    static bool GetFileList(const QString& dir, const QString& mask, QStringList& list);

private:
    /// The only writer of the result code.
    void setResultCode(qint32 code);

    QString localCompanyFolder() const;
    QString serverCompanyFolder() const;
    QString templateFileName() const;
    void transferFailed(const QString& verb, const QString& localFile) const;
    /// What an upload and a download differ in, for the steps they share (sendFile, sendFolder).
    struct TransferSide;
    /// Sends one file; on success the result code becomes 1 and the versions are counted.
    void sendFile(const TransferSide& side, const QString& localFile, const QString& serverFile);
    /// Sends each of @p names that is at the source and differs at the target, counting versions.
    /// @return false when a file failed (each failure recorded and shown)
    bool sendFolder(
        const TransferSide& side, const QStringList& names, const QString& localFolder, const QString& serverFolder);
    /// @return the middleware module that ConnServer created. @throws EPlatformError when there is none.
    TdmQBServer& server() const;
    /// @return the server's version of FVersionKey, or nothing when the read failed.
    std::optional<int> readServerVersion();

    TaskState& m_state;
    TaskErrors& m_errors;
    TesslingModules& m_modules;
    qint32 FResultCode = 0; ///< written only by setResultCode
};
