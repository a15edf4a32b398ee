#pragma once

#include "data/parcel/TQBParcel.h"
#include "platform/messages/TMessageWindow.h"
#include "util/TestUtil.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class TClientDataSet;

namespace Harness
{

/// One message a window received.
struct Received {
    WinMsg::UINT msg = 0;
    WinMsg::WPARAM wParam = 0;
    WinMsg::LPARAM lParam = 0;
};

/// The caller's window of a test: records every message sent or posted to it and answers 0.
class CallerWindow : public TMessageWindow
{
public:
    CallerWindow();
    QList<Received> received;
    /// Runs inside the window procedure for each message (a caller that is slow to answer).
    std::function<void(const Received&)> onMessage;
    /// @return the messages of number @p msg received so far.
    QList<Received> of(WinMsg::UINT msg) const;

protected:
    WinMsg::LRESULT windowProc(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam) override;
};

/// A real middleware server (mwserver) on a free loopback port, with a root folder for remote files and an
/// "UpgradeInfo" database holding PublicSet.
class MwServer
{
public:
    MwServer();
    ~MwServer();
    /// Creates the database (with the PublicSet row @p serverFolder unless it is null) and starts the server
    /// with the test @p hooks of mwserver (e.g. "--drop", "FileTransfer/*").
    bool start(const QString& serverFolder = QStringLiteral("D:\\Reports"), const QStringList& hooks = {});
    void stop();
    /// Drops the server's call log (it goes to this process's stderr otherwise). Call before start().
    void setQuiet(bool quiet);
    /// Keeps the server's call log in a file for log() instead. Call before start().
    void keepLog();
    /// @return the call log so far, one line per call ("<peer> <call> \"<detail>\" -> <result>"); empty
    ///         unless keepLog() was called.
    QString log() const;
    quint16 port() const;
    /// @return the host path of a server path such as "D:\Reports\物流\总公司\a.rmf".
    QString hostPath(const QString& serverPath) const;
    bool writeFile(const QString& serverPath, const QByteArray& content);
    QByteArray readFile(const QString& serverPath) const;
    /// Reads [version] @p key of a server version.ini (0 when missing).
    int version(const QString& serverIni, const QString& key) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_quiet = false;
    bool m_keepLog = false;
};

/// One run of the real Tessling in a temporary program folder: the delivered database, the report tree,
/// a private message folder, the message-box log and the print seam (print jobs become PDF files).
class TesslingCase
{
public:
    TesslingCase();
    ~TesslingCase();

    bool isValid() const;
    TestUtil::ProgramFolder& folder();
    CallerWindow& caller();
    /// Points Tessling at @p server through Config.ini and its port (a null server: an address nobody serves).
    void useServer(const MwServer* server);
    /// Installed printers seen by Tessling ("A|B"), and the default one.
    void setPrinters(const QString& printers);
    void setEnv(const QString& name, const QString& value);
    /// The environment Tessling runs with, for more Tesslings started by the test in the same folder.
    QProcessEnvironment environment() const;
    /// Print jobs go to the system's spooler and the installed printers are the real ones.
    void useRealPrinting();

    /// Stores @p parcel as a task (data file under temp/ and a `print` row). @return the task ID.
    int storeTask(const TQBParcel& parcel);
    /// Adds a ReportBind row.
    bool bindPrinter(const QStringList& reportKey, const QString& printer);

    /// Starts Tessling with @p arguments and returns at once.
    bool start(const QStringList& arguments);
    /// Waits (serving the caller window) until Tessling has ended. @return its exit code, -1 on time-out.
    int waitForEnd(int timeoutMs = 60000);
    /// start() then waitForEnd().
    int run(const QStringList& arguments, int timeoutMs = 60000);
    /// The usual command line of a stored task: caller window, 0, task ID.
    QStringList taskLine(int taskId) const;
    QProcess& process();

    /// Texts of the message boxes shown, in order.
    QStringList boxes() const;
    /// "kind|caption" of each box shown (kind -1: the plain box).
    QStringList boxKinds() const;
    /// Error records, each "ErrType|ErrInfo".
    QStringList errRecords() const;
    /// Print jobs: "printer\tfile" lines; pdfText() reads a job's text back.
    QStringList jobs() const;
    QString pdfText(int job) const;
    /// Lines of the preview seam: "buttons\tpages".
    QStringList previews() const;
    /// @return the number of `print` rows left.
    int printRows() const;
    /// Files left in temp/.
    QStringList tempFiles() const;

private:
    TestUtil::ProgramFolder m_folder;
    QTemporaryDir m_runtime; // short path: message sockets, logs, printed files
    QProcessEnvironment m_env;
    std::unique_ptr<CallerWindow> m_caller;
    QProcess m_process;
};

// --- task parcels and templates ---------------------------------------------------------------------

/// A task parcel as Korvane writes it.
TQBParcel taskParcel(int kind,
    const QString& product,
    const QString& company,
    const QString& printType,
    const QString& useRange,
    int printNumber = 1);
/// A data set with one text field "Name" and the given rows.
TClientDataSet nameRows(const QStringList& names);

/// A template: a title memo showing @p title, a memo named "PrintNumber" (when @p withNumber) showing
/// "份数", and a master-data band over the main data source showing [DataSet1."Name"] (when @p withRows);
/// @p printer is the printer stored with it.
/// @return the template file's bytes.
QByteArray templateBytes(
    const QString& title, bool withNumber = true, bool withRows = true, const QString& printer = {});

/// @return true when @p text holds a line equal to @p line (blanks trimmed).
bool hasLine(const QString& text, const QString& line);

} // namespace Harness
