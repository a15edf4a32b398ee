/*
 * Harness for running the program under test as a child process and checking what it did.
 * TesslingCase prepares a program folder and a private runtime folder, builds the child's
 * environment, stores tasks in its database, starts it, and reads back what it left: the message
 * box log, jobs, the preview log, error records and print rows. MwServer runs the mwserver binary
 * with its own SQLite settings file and file root and reports the port it chose; useServer points
 * a case at it. CallerWindow records the window messages sent back to the test. Settings must be
 * made before start or run, since start copies m_env into the process.
 */
#include "TesslingHarness.h"

#include "../../report/common/TemplateParts.h"
#include "data/dataset/TClientDataSet.h"
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "store/TdmDatabase.h"
#include "util/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace Harness
{

namespace
{

// Splits on '\n' and drops empty lines. A missing file gives an empty list, so a log never written
// reads as nothing logged.
QStringList readLines(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            lines << QString::fromUtf8(line);
        }
    }
    return lines;
}

} // namespace

// --- CallerWindow -----------------------------------------------------------------------------------

CallerWindow::CallerWindow()
    : TMessageWindow(u"测试调用方"_s)
{
}

// Returns the matching messages in arrival order.
QList<Received> CallerWindow::of(WinMsg::UINT msg) const
{
    QList<Received> matching;
    for (const Received& r : received) {
        if (r.msg == msg) {
            matching << r;
        }
    }
    return matching;
}

// Each message is recorded before onMessage runs, so the callback sees it as received.last().
// Every message gets 0 as its result.
WinMsg::LRESULT CallerWindow::windowProc(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam)
{
    received << Received {msg, wParam, lParam};
    if (onMessage) {
        onMessage(received.last());
    }
    return 0;
}

// --- MwServer ---------------------------------------------------------------------------------------

MwServer::MwServer() = default;

MwServer::~MwServer()
{
    stop();
}

// Creates a PublicSet table in a fresh SQLite file, then starts mwserver on port 0 so it picks its
// own port, and reads that port from its first output line. The folder row is added only when
// serverFolder is not null, so an empty but non-null string still adds a row. Returns false if the
// database does not open, the process does not start within 5 s, or no port can be read.
bool MwServer::start(const QString& serverFolder, const QStringList& hooks)
{
    const QString database = m_dir.filePath(u"UpgradeInfo.db"_s);
    {
        // A unique connection name lets removeDatabase drop just this connection. The inner block
        // ends the QSqlDatabase and QSqlQuery handles before the connection is removed.
        const QString connection = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
            db.setDatabaseName(database);
            if (!db.open()) {
                return false;
            }
            QSqlQuery query(db);
            query.exec(u"CREATE TABLE PublicSet (OrganizationCode TEXT, SetName TEXT, SetValue1 TEXT)"_s);
            if (!serverFolder.isNull()) {
                query.prepare(u"INSERT INTO PublicSet VALUES ('nbsKorvane', '服务端报表保存目录', ?)"_s);
                query.addBindValue(serverFolder);
                query.exec();
            }
        }
        QSqlDatabase::removeDatabase(connection);
    }
    QDir().mkpath(m_dir.filePath(u"root"_s));
    // In quiet mode the server's stderr goes to the null device, and with keepLog it goes to
    // calls.log; otherwise it goes to the test's own stderr. Stdout stays readable in every case,
    // which the port line needs.
    if (m_quiet || m_keepLog) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(m_keepLog ? m_dir.filePath(u"calls.log"_s) : QProcess::nullDevice());
    } else {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    m_process.start(TestUtil::binDir() + u"/mwserver"_s,
        QStringList {u"--listen"_s,
            u"127.0.0.1"_s,
            u"--port"_s,
            u"0"_s,
            u"--root"_s,
            m_dir.filePath(u"root"_s),
            u"--database"_s,
            database}
            + hooks);
    if (!m_process.waitForStarted(5000)) {
        return false;
    }
    // "mwserver listening on 127.0.0.1:<port>"
    const QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
    }
    const QByteArray line = m_process.readLine().trimmed();
    m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
    return m_port != 0;
}

// Does nothing when the process is not running, so the destructor can call it after an explicit
// stop. kill follows terminate after 3 s.
void MwServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

void MwServer::setQuiet(bool quiet)
{
    m_quiet = quiet;
}

void MwServer::keepLog()
{
    m_keepLog = true;
}

// Empty when keepLog was not set before start or the file cannot be opened.
QString MwServer::log() const
{
    QFile file(m_dir.filePath(u"calls.log"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

quint16 MwServer::port() const
{
    return m_port;
}

// Maps a Windows-style server path under root: "C:\Reports\a.ini" becomes root/C/Reports/a.ini.
QString MwServer::hostPath(const QString& serverPath) const
{
    QString path = serverPath;
    path.replace(u'\\', u'/');
    path.remove(u':');
    return m_dir.filePath(u"root/"_s + path);
}

// Creates the parent folders and truncates the file. Returns true only when every byte was
// written.
bool MwServer::writeFile(const QString& serverPath, const QByteArray& content)
{
    const QString target = hostPath(serverPath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray MwServer::readFile(const QString& serverPath) const
{
    QFile file(hostPath(serverPath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads key from section "version" of the ini at the mapped path, giving 0 when it is missing.
int MwServer::version(const QString& serverIni, const QString& key) const
{
    return TIniFile(hostPath(serverIni)).readInteger(u"version"_s, key, 0);
}

// --- TesslingCase -----------------------------------------------------------------------------------

TesslingCase::TesslingCase()
    : m_runtime(QDir::tempPath() + u"/tsl-XXXXXX"_s)
    , m_env(QProcessEnvironment::systemEnvironment())
{
    // isValid() later checks that the program and database files really exist after these
    // installs.
    m_folder.installProgram(u"Tessling"_s);
    m_folder.installDatabase();
    m_folder.installReportTree();
    QDir(m_runtime.path()).mkpath(u"msg"_s);
    QDir(m_runtime.path()).mkpath(u"jobs"_s);
    const QString msgDir = m_runtime.filePath(u"msg"_s);
    // This process's windows and Tessling's must meet in the same private folder.
    qputenv("KORVANE_MSG_DIR", QFile::encodeName(msgDir));
    m_env.insert(u"KORVANE_MSG_DIR"_s, msgDir);
    // Defaults: offscreen platform, PDFRAW as the only and default printer, jobs written to the
    // runtime jobs folder, and a 5 s task timeout. setPrinters, setEnv and useRealPrinting change
    // them before start.
    m_env.insert(u"KORVANE_MSGBOX_LOG"_s, m_runtime.filePath(u"boxes.log"_s));
    m_env.insert(u"TESSLING_PRINT_TO_DIR"_s, m_runtime.filePath(u"jobs"_s));
    m_env.insert(u"TESSLING_PREVIEW_LOG"_s, m_runtime.filePath(u"previews.log"_s));
    m_env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    m_env.insert(u"KORVANE_PRINTERS"_s, u"PDFRAW"_s);
    m_env.insert(u"KORVANE_DEFAULT_PRINTER"_s, u"PDFRAW"_s);
    m_env.insert(u"KORVANE_MW_TASK_TIMEOUT_MS"_s, u"5000"_s);
    // Writes Config.ini and the port variable for the no-server case, so a case that never calls
    // useServer still reaches no server.
    useServer(nullptr);
    // Made after the qputenv above, so the variable is already set in this process when the window
    // is created.
    m_caller = std::make_unique<CallerWindow>();
}

// A child still running is killed, not terminated. The caller window goes next, then the temporary
// folders with the members.
TesslingCase::~TesslingCase()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    m_caller.reset();
}

bool TesslingCase::isValid() const
{
    return m_folder.isValid() && m_runtime.isValid() && m_caller->isValid()
        && QFileInfo::exists(m_folder.filePath(u"Tessling"_s)) && QFileInfo::exists(m_folder.filePath(u"Korvane.db"_s));
}

TestUtil::ProgramFolder& TesslingCase::folder()
{
    return m_folder;
}

CallerWindow& TesslingCase::caller()
{
    return *m_caller;
}

// Only rewrites Config.ini and the port variable, so it must come before start. Without a server
// the port is just some free port, paired with 127.0.0.2.
void TesslingCase::useServer(const MwServer* server)
{
    // Without a server: a loopback address no test server listens on (they bind 127.0.0.1), so the log-in
    // is refused at once and cannot reach another test's server that took the port meanwhile.
    m_folder.writeFile(
        u"Config.ini"_s, server ? "[ParamConfig]\nAddress=127.0.0.1\n" : "[ParamConfig]\nAddress=127.0.0.2\n");
    m_env.insert(u"KORVANE_MW_PORT"_s, QString::number(server ? server->port() : TestUtil::freePort()));
}

void TesslingCase::setPrinters(const QString& printers)
{
    m_env.insert(u"KORVANE_PRINTERS"_s, printers);
}

void TesslingCase::setEnv(const QString& name, const QString& value)
{
    m_env.insert(name, value);
}

QProcessEnvironment TesslingCase::environment() const
{
    return m_env;
}

// Drops the jobs-folder and printer overrides the constructor set, so the child starts without
// them.
void TesslingCase::useRealPrinting()
{
    m_env.remove(u"TESSLING_PRINT_TO_DIR"_s);
    m_env.remove(u"KORVANE_PRINTERS"_s);
    m_env.remove(u"KORVANE_DEFAULT_PRINTER"_s);
}

// The program folder is set as AppPaths's folder only around AddPrintTask and cleared afterwards.
// Returns the ID AddPrintTask gives.
int TesslingCase::storeTask(const TQBParcel& parcel)
{
    AppPaths::setProgramDirForTesting(m_folder.path());
    TdmDatabase database(m_folder.filePath(u"Korvane.db"_s));
    const int id = database.AddPrintTask(parcel);
    AppPaths::setProgramDirForTesting(QString());
    return id;
}

// reportKey supplies the first four column values in order and printer the fifth, each quoted with
// QuotedStr. The key must hold exactly four values to match the column list.
bool TesslingCase::bindPrinter(const QStringList& reportKey, const QString& printer)
{
    TdmDatabase database(m_folder.filePath(u"Korvane.db"_s));
    QStringList values;
    for (const QString& value : reportKey + QStringList {printer}) {
        values << TdmDatabase::QuotedStr(value);
    }
    return database.ExecSQL(u"INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                            u"VALUES ("_s
        + values.join(u',') + u")"_s);
}

// The environment is copied at this moment, so later setEnv calls affect only a later start. The
// child's output goes to the test's console.
bool TesslingCase::start(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_env);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(m_folder.filePath(u"Tessling"_s), arguments);
    return m_process.waitForStarted(10000);
}

// Polls with qWait, which keeps this process's event loop running while waiting. Returns -1 on
// timeout (the child is then killed) or a crash, and otherwise the exit code.
int TesslingCase::waitForEnd(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(10);
    }
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
        return -1;
    }
    // Messages that arrived in the last moment.
    QTest::qWait(20);
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int TesslingCase::run(const QStringList& arguments, int timeoutMs)
{
    return start(arguments) ? waitForEnd(timeoutMs) : -1;
}

// The arguments are the caller window's handle as text, "0" and the task ID; task 7 gives {handle,
// "0", "7"}.
QStringList TesslingCase::taskLine(int taskId) const
{
    return {WinMsg::handleToString(m_caller->handle()), u"0"_s, QString::number(taskId)};
}

QProcess& TesslingCase::process()
{
    return m_process;
}

// Each log line is a JSON object, and its "text" field is taken. A line that is not JSON gives an
// empty text.
QStringList TesslingCase::boxes() const
{
    QStringList texts;
    for (const QString& line : readLines(m_runtime.filePath(u"boxes.log"_s))) {
        texts << QJsonDocument::fromJson(line.toUtf8()).object().value(u"text"_s).toString();
    }
    return texts;
}

// Kind 2 with caption "Error" gives "2|Error".
QStringList TesslingCase::boxKinds() const
{
    QStringList kinds;
    for (const QString& line : readLines(m_runtime.filePath(u"boxes.log"_s))) {
        const QJsonObject box = QJsonDocument::fromJson(line.toUtf8()).object();
        kinds << QString::number(box.value(u"kind"_s).toInt()) + u'|' + box.value(u"caption"_s).toString();
    }
    return kinds;
}

// Each ErrRecord row becomes "type|info". The list is empty when the query fails.
QStringList TesslingCase::errRecords() const
{
    TdmDatabase database(m_folder.filePath(u"Korvane.db"_s));
    TClientDataSet rows;
    QStringList records;
    if (database.OpenSQL(u"SELECT ErrType, ErrInfo FROM ErrRecord"_s, rows)) {
        for (int i = 0; i < rows.recordCount(); ++i) {
            records << rows.textAt(i, 0) + u'|' + rows.textAt(i, 1);
        }
    }
    return records;
}

QStringList TesslingCase::jobs() const
{
    return readLines(m_runtime.filePath(u"jobs/jobs.log"_s));
}

// Job n is read from jobs/job-n.pdf in the runtime folder, e.g. 1 gives job-1.pdf.
QString TesslingCase::pdfText(int job) const
{
    return TestUtil::pdfText(m_runtime.filePath(u"jobs/job-%1.pdf"_s.arg(job)));
}

QStringList TesslingCase::previews() const
{
    return readLines(m_runtime.filePath(u"previews.log"_s));
}

// Returns -1 when the count query returns no row, which tells a failed query from zero rows.
int TesslingCase::printRows() const
{
    TdmDatabase database(m_folder.filePath(u"Korvane.db"_s));
    TClientDataSet rows;
    database.OpenSQL(u"SELECT COUNT(*) FROM print"_s, rows);
    return rows.recordCount() > 0 ? rows.valueAt(0, 0).toInt() : -1;
}

// Names only, of files directly inside the program folder's temp folder.
QStringList TesslingCase::tempFiles() const
{
    return QDir(m_folder.filePath(u"temp"_s)).entryList(QDir::Files);
}

// --- parcels and templates --------------------------------------------------------------------------

TQBParcel taskParcel(int kind,
    const QString& product,
    const QString& company,
    const QString& printType,
    const QString& useRange,
    int printNumber)
{
    // Every key the task needs gets a value: Handle 1, kind as ReportOperator, a fixed operator
    // name, and empty texts for printer, file list and upload parameters.
    TQBParcel parcel;
    parcel.putInteger(u"Handle"_s, 1);
    parcel.putInteger(u"ReportOperator"_s, kind);
    parcel.putText(u"ProductName"_s, product);
    parcel.putText(u"TotalCompany"_s, company);
    parcel.putText(u"Operator"_s, u"测试员"_s);
    parcel.putText(u"PrintType"_s, printType);
    parcel.putText(u"UseRange"_s, useRange);
    parcel.putInteger(u"PrintNumber"_s, printNumber);
    parcel.putText(u"Printer"_s, QString());
    parcel.putText(u"ReportSetPrinter"_s, QString());
    parcel.putText(u"ReportFileList"_s, QString());
    parcel.putText(u"PictureUploadParams"_s, QString());
    parcel.putBoolean(u"ExportExcel"_s, false);
    return parcel;
}

// A one-column dataset whose Name field holds up to 50 characters, with one row per name in the
// given order.
TClientDataSet nameRows(const QStringList& names)
{
    TClientDataSet set;
    set.addFieldDef(u"Name"_s, FieldType::WideString, 50);
    set.createDataSet();
    for (const QString& name : names) {
        set.append();
        set.setText(u"Name"_s, name);
        set.post();
    }
    return set;
}

// Builds a title band with a title memo, optionally a PrintNumber memo beside it at x 100, and
// optionally a master data band whose memo shows DataSet1's Name field as nameRows fills it.
// Returns the saved report bytes.
QByteArray templateBytes(const QString& title, bool withNumber, bool withRows, const QString& printer)
{
    using namespace TemplateParts;
    TRMReport report;
    report.reportTemplate()->setPrinterName(printer);
    Report::Band* titleBand = addBand(report, Report::Band::ReportTitle, u"TitleBand"_s, 20);
    addMemo(titleBand, u"Title"_s, title, QRectF(0, 1, 60, 8));
    if (withNumber) {
        addMemo(titleBand, u"PrintNumber"_s, u"份数"_s, QRectF(100, 1, 60, 8));
    }
    if (withRows) {
        Report::Band* data = addBand(report, Report::Band::MasterData, u"MasterData1"_s, 10);
        addMemo(data, u"NameMemo"_s, u"[DataSet1.\"Name\"]"_s, QRectF(0, 1, 60, 8));
    }
    return savedBytes(report);
}

// Compares whole lines after trimming, so "  total " matches "total" but "total 3" does not.
bool hasLine(const QString& text, const QString& line)
{
    for (const QString& candidate : text.split(u'\n')) {
        if (candidate.trimmed() == line) {
            return true;
        }
    }
    return false;
}

} // namespace Harness
