/*
 * Runs the mwserver program as a child process inside a private temporary folder that holds its
 * file root, its SQLite database and its log. start() passes that layout as arguments, sends
 * stderr to the log file and waits for the "listening on" line on stdout to learn the port.
 * freeze() suspends or resumes the process with signals and checks /proc to confirm every thread
 * has stopped. stop() ends it, and the destructor calls stop(). The file helpers work on paths
 * relative to the root, and peakMemoryKiB() reads the process's peak memory from /proc.
 */
#include "MwTestServer.h"

#include "util/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <csignal>
#include <sys/types.h>
using namespace Qt::StringLiterals;

// The root is created at once, so writeFile() can seed files before the server starts.
MwTestServer::MwTestServer()
    : m_dir(QDir::tempPath() + u"/mwserver-test-XXXXXX"_s)
{
    QDir().mkpath(rootPath());
}

MwTestServer::~MwTestServer()
{
    stop();
}

QString MwTestServer::rootPath() const
{
    return m_dir.filePath(u"root"_s);
}

QString MwTestServer::databasePath() const
{
    return m_dir.filePath(u"UpgradeInfo.db"_s);
}

QString MwTestServer::hostPath(const QString& relative) const
{
    return rootPath() + u'/' + relative;
}

bool MwTestServer::createDatabase()
{
    // A unique connection name per call keeps instances from clashing in Qt's process-wide
    // connection registry. The inner scope destroys the handle before removeDatabase() runs.
    const QString connection = u"mwtest-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(databasePath());
        if (db.open()) {
            QSqlQuery query(db);
            // The chain stops at the first failing statement and leaves ok false. The rows cover
            // doubled quotes, NULLs, non-ASCII text and 5000000000, which does not fit in 32 bits.
            ok = query.exec(u"CREATE TABLE PublicSet (OrganizationCode TEXT, SetName TEXT, SetValue1 TEXT)"_s)
                && query.exec(
                    u"INSERT INTO PublicSet VALUES ('nbsKorvane', '服务端报表保存目录', 'X:\\ReportServer')"_s)
                && query.exec(u"INSERT INTO PublicSet VALUES ('nbsKorvane', 'Other''s', 'O''Brien')"_s)
                && query.exec(u"INSERT INTO PublicSet VALUES ('other', '服务端报表保存目录', 'Y:\\Elsewhere\\')"_s)
                && query.exec(u"CREATE TABLE Numbers (Small INT, Big INT, Amount REAL, Name VARCHAR(10))"_s)
                && query.exec(u"INSERT INTO Numbers VALUES (7, 5000000000, 2.5, '运单')"_s)
                && query.exec(u"INSERT INTO Numbers VALUES (NULL, -1, NULL, NULL)"_s);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool MwTestServer::start(const QStringList& extraArguments, quint16 port)
{
    // Stopping first lets a test call start() again on the same instance.
    stop();
    m_error.clear();
    QStringList arguments {
        u"--port"_s, QString::number(port), u"--root"_s, rootPath(), u"--database"_s, databasePath()};
    arguments << extraArguments;
    m_process.setProgram(TestUtil::binDir() + u"/mwserver"_s);
    m_process.setArguments(arguments);
    // A file, not a pipe: a test that blocks in a call must never block the server on a full pipe.
    m_process.setStandardErrorFile(m_dir.filePath(u"server.log"_s), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    // The server prints its address once it listens.
    static const QRegularExpression ready(u"listening on [^ ]*:(\\d+)"_s);
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Polls in 100 ms steps and matches against all output gathered so far, since the line may
        // arrive in pieces.
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        // The server exited before listening, so waiting for the deadline would be pointless.
        if (m_process.state() == QProcess::NotRunning) {
            break;
        }
    }
    m_error = u"server did not start: "_s + QString::fromUtf8(out) + log();
    stop();
    return false;
}

namespace
{
/// True once every thread of @p pid is stopped. kill() returns before that: on a busy machine a server thread
/// that a new request wakes may run before the stop reaches it, and answer a request sent after SIGSTOP.
bool allThreadsStopped(qint64 pid)
{
    // Without a task list (the process is gone), the result is false, and freeze() then waits
    // until its deadline.
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty()) {
        return false;
    }
    for (const QString& thread : threads) {
        QFile stat(tasks.filePath(thread + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue; // the thread has ended
        }
        // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        // For "123 (mw srv) T 1 ...", close points at ')' and close + 2 at the state letter; any
        // letter other than 'T' (stopped) means not yet.
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T') {
            return false;
        }
    }
    return true;
}
} // namespace

// Freezing waits up to 10 s for every thread to stop; resuming returns without waiting.
void MwTestServer::freeze(bool frozen)
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    const qint64 pid = m_process.processId();
    ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
    if (frozen) {
        const QDeadlineTimer deadline(10000);
        while (!allThreadsStopped(pid) && !deadline.hasExpired()) {
            QThread::msleep(1);
        }
    }
}

void MwTestServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        freeze(false); // a frozen process would not see the request to end
        // terminate() asks the server to end; if it has not finished after 5 s, kill() forces it.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Binding port 0 on the loopback address lets the system pick a free port, which stays taken while
// the socket is held.
ReservedPort::ReservedPort()
{
    m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::ReuseAddressHint);
}

quint16 ReservedPort::port() const
{
    // Gives 0 when the bind failed.
    return m_socket.state() == QAbstractSocket::BoundState ? m_socket.localPort() : 0;
}

bool MwTestServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

quint16 MwTestServer::port() const
{
    return m_port;
}

QString MwTestServer::error() const
{
    return m_error;
}

QString MwTestServer::log() const
{
    // Empty until the server has written to its log file.
    return QString::fromUtf8(readLocalFile(m_dir.filePath(u"server.log"_s)));
}

bool MwTestServer::writeFile(const QString& relative, const QByteArray& content) const
{
    return writeLocalFile(hostPath(relative), content);
}

QByteArray MwTestServer::readFile(const QString& relative) const
{
    return readLocalFile(hostPath(relative));
}

QStringList MwTestServer::entries(const QString& relativeDir) const
{
    // Lists hidden entries too, sorted by name, without "." and "..".
    return QDir(hostPath(relativeDir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool writeLocalFile(const QString& path, const QByteArray& content)
{
    // Parent folders are created first; a short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readLocalFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 MwTestServer::peakMemoryKiB() const
{
    // With no process, processId() is 0, and the check below returns 0.
    QFile status(u"/proc/%1/status"_s.arg(m_process.processId()));
    if (m_process.processId() <= 0 || !status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // VmHWM is the peak resident size in kB: "VmHWM:   12345 kB" gives "12345 kB" after
            // trimming, whose first field is 12345.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}
