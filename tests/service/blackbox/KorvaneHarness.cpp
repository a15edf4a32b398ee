/*
 * Runs the program under test and a middleware server as child processes in temporary folders, and
 * lets tests talk to them. KorvaneInstance::start fills its folder with the programs, database,
 * optional stubs and a Config.ini holding a free port. It then sets the environment, launches the
 * program and polls /hello until it answers. Tests later read back stub call logs, the message-box
 * log and SQLite tables from that same folder. MiddlewareServer seeds its own database and learns
 * its port from its output. ServiceClient queues WebSocket text replies, while rawHttp and
 * clientFrame send raw bytes beneath the WebSocket layer.
 */
#include "KorvaneHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// The reply timeout is shared by ServiceClient::nextReply and rawHttp.
constexpr int kReplyTimeoutMs = 20000;

// A test that crashes must not leave its servers running.
void dieWithParent(QProcess& process)
{
    // The modifier runs in the child between fork and exec. The kernel then sends SIGKILL to the
    // child when its parent dies, even if no destructor ran.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Gives @p path and everything below it to the user, except hard links to the build's programs.
bool handOver(const QString& path, uid_t uid, gid_t gid)
{
    // lstat does not follow symlinks, so a link is re-owned itself and never descended into, even
    // when it points at a directory.
    struct stat info {
    };
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0) {
        return false;
    }
    // Any regular file with more than one link is skipped before lchown and keeps its owner.
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
        return true;
    }
    if (::lchown(name.constData(), uid, gid) != 0) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        const QStringList entries =
            QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString& entry : entries) {
            // The first failing entry stops the walk and makes the whole hand-over fail.
            if (!handOver(path + QLatin1Char('/') + entry, uid, gid)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// A QProcess keeps only one child modifier, so start installs either this one or dieWithParent,
// never both.
void runAsUser(QProcess& process, unsigned uid, unsigned gid)
{
    // The death signal is set after the change of user, which clears it.
    process.setChildProcessModifier([uid, gid] {
        // The group changes must come before setuid, because once root is dropped the process can
        // no longer change groups. Exit code 127 marks a failed switch.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(127);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

// Returns an empty string when nothing listens on the port, the pid and name of the first process
// found holding such a socket, or a fallback text when the socket exists but no readable fd points
// at it.
QString portHolder(quint16 port)
{
    // Listening sockets of the port ("0A" is LISTEN), by inode.
    QStringList inodes;
    for (const QString& table : {u"/proc/net/tcp"_s, u"/proc/net/tcp6"_s}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Field 1 is the local address as hex "ip:port" and field 9 is the inode. For example,
            // "0100007F:1F90" gives port 0x1F90 = 8080. The header line fails the state test and
            // is skipped.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "0A"
                && fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(nullptr, 16) == port) {
                inodes << u"socket:[%1]"_s.arg(QString::fromLatin1(fields[9]));
            }
        }
    }
    if (inodes.isEmpty()) {
        return {};
    }
    const QStringList pids = QDir(u"/proc"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
    for (const QString& pid : pids) {
        const QDir fds(u"/proc/%1/fd"_s.arg(pid));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            // readlink does not NUL-terminate its result, so only the returned length is used.
            const ssize_t length =
                ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
            if (length > 0 && inodes.contains(QString::fromLatin1(target, length))) {
                QFile comm(u"/proc/%1/comm"_s.arg(pid));
                comm.open(QIODevice::ReadOnly);
                return u"pid %1 (%2)"_s.arg(pid, QString::fromUtf8(comm.readAll().trimmed()));
            }
        }
    }
    return u"a process this test cannot see"_s;
}

// For field "VmRSS:" and the line "VmRSS:   12345 kB", this takes the first word after the prefix
// and returns 12345. It returns -1 when the status file or the field is missing.
qint64 statusKib(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

KorvaneInstance::KorvaneInstance()
    : KorvaneInstance(Options())
{
}

KorvaneInstance::KorvaneInstance(const Options& options)
    : m_options(options)
{
}

// A process still running is killed, with up to 5 s to wait for its end.
KorvaneInstance::~KorvaneInstance()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool KorvaneInstance::start(QString* error)
{
    if (!m_folder.isValid() || !m_folder.installProgram(QStringLiteral("Korvane"))
        || !m_folder.installProgram(QStringLiteral("KorvaneReaders")) || !m_folder.installDatabase()) {
        *error = QStringLiteral("cannot prepare the program folder");
        return false;
    }
    // QFile::copy fails if the target already exists. Without tesslingExecutable, the stub is
    // installed but lacks the execute bit.
    if (m_options.installTessling) {
        const QString stub = QStringLiteral(KORVANE_TEST_BIN_DIR "/tessling_stub");
        const QString target = m_folder.filePath(QStringLiteral("Tessling"));
        if (!QFile::copy(stub, target)) {
            *error = QStringLiteral("cannot install the stub Tessling");
            return false;
        }
        QFile::setPermissions(target,
            m_options.tesslingExecutable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner);
    }
    if (m_options.installUpgrade) {
        const QString target = m_folder.filePath(QStringLiteral("Vantrel"));
        // The upgrade module is the same stub binary under another name.
        if (!QFile::copy(QStringLiteral(KORVANE_TEST_BIN_DIR "/tessling_stub"), target)) {
            *error = QStringLiteral("cannot install the stub upgrade module");
            return false;
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (m_options.markerFile) {
        m_folder.writeFile(QStringLiteral("ChangeJsonResult.ini"), {});
    }
    m_port = freePort();
    // Config.ini is written after the marker file and before prepare, so prepare can overwrite it.
    // extraConfig is appended after Address, so it can add keys or new sections.
    m_folder.writeFile(QStringLiteral("Config.ini"),
        "[ParamConfig]\r\nPort=" + QByteArray::number(m_port) + "\r\nAddress=127.0.0.1\r\n" + m_options.extraConfig);
    if (m_options.prepare) {
        m_options.prepare(m_folder);
    }
    // A runAsUid of 0 means the current user, so uid 0 cannot be requested. The hand-over runs
    // after prepare, so files that prepare wrote are handed over too.
    if (m_options.runAsUid) {
        QDir(m_folder.path()).mkpath(QStringLiteral("home"));
        QDir(m_folder.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(
            m_folder.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!handOver(m_folder.path(), m_options.runAsUid, m_options.runAsGid)) {
            *error = QStringLiteral("cannot hand the program folder over to uid %1").arg(m_options.runAsUid);
            return false;
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_MSG_DIR"), m_folder.filePath(QStringLiteral("msg")));
    env.insert(QStringLiteral("KORVANE_MSGBOX_LOG"), m_folder.filePath(QStringLiteral("msgbox.log")));
    env.insert(QStringLiteral("KORVANE_LISTEN_ADDRESS"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVANE_MW_PORT"),
        QString::number(m_options.middlewarePort ? m_options.middlewarePort : freePort()));
    // A null printers string removes any inherited variable, while an empty non-null string sets
    // it to empty.
    if (m_options.printers.isNull()) {
        env.remove(QStringLiteral("KORVANE_PRINTERS"));
    } else {
        env.insert(QStringLiteral("KORVANE_PRINTERS"), m_options.printers);
    }
    for (const QString& entry : m_options.environment) {
        // Each entry splits at its first '=', so "A=b=c" sets A to "b=c". These entries can
        // override the variables set above, but HOME and XDG_RUNTIME_DIR below override them in
        // turn.
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    if (m_options.runAsUid) {
        env.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.filePath(QStringLiteral("runtime")));
    }
    m_process.setProcessEnvironment(env);
    // Merging the channels puts stderr into the buffer that output() reads, so failure messages
    // show both streams.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_folder.path());
    if (m_options.runAsUid) {
        runAsUser(m_process, m_options.runAsUid, m_options.runAsGid);
    } else {
        dieWithParent(m_process);
    }
    m_process.start(m_folder.filePath(QStringLiteral("Korvane")), {});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("Korvane did not start: ") + m_process.errorString();
        return false;
    }
    // Without waitForService, success only means the executable was launched.
    if (!m_options.waitForService) {
        return true;
    }
    // The loop polls every 50 ms for up to 20 s and stops early if the process exits. Each rawHttp
    // call lasts until the server closes the connection or the reply timeout expires.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        bool closed = false;
        if (rawHttp(m_port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", &closed).endsWith("hello world")) {
            return true;
        }
        if (m_process.state() == QProcess::NotRunning) {
            break;
        }
        QTest::qWait(50);
    }
    *error = QStringLiteral("Korvane does not answer /hello on port %1: ").arg(m_port) + output();
    if (m_process.state() == QProcess::NotRunning) {
        *error += QStringLiteral(" (it ended, exit code %1)").arg(m_process.exitCode());
    } else if (const QString holder = portHolder(m_port); !holder.isEmpty()) {
        *error += QStringLiteral(" (the port is held by %1)").arg(holder);
    }
    return false;
}

QString KorvaneInstance::url(const QString& path) const
{
    return QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QStringList KorvaneInstance::tesslingCalls() const
{
    return calls(QStringLiteral("tessling-calls.txt"));
}

QStringList KorvaneInstance::upgradeCalls() const
{
    return calls(QStringLiteral("vantrel-calls.txt"));
}

// Stubs append one line per call. A missing file means no calls, and empty lines are dropped.
QStringList KorvaneInstance::calls(const QString& fileName) const
{
    QFile file(m_folder.filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QByteArray> KorvaneInstance::messageBoxes() const
{
    QFile file(m_folder.filePath(QStringLiteral("msgbox.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// A fresh connection name per call avoids clashes between calls. The inner block destroys the
// database and query objects before removeDatabase. A failed open or query yields an empty list,
// which looks the same as no rows.
QList<QStringList> KorvaneInstance::query(const QString& sql, int columns) const
{
    QList<QStringList> rows;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_folder.filePath(QStringLiteral("Korvane.db")));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QStringList row;
                    for (int i = 0; i < columns; ++i) {
                        row << q.value(i).toString();
                    }
                    rows << row;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QList<QStringList> KorvaneInstance::errRecordsBesidesServerDown() const
{
    QList<QStringList> rows = errRecords();
    // This drops rows whose fourth column, ErrType, equals this fixed text.
    rows.removeIf([](const QStringList& row) { return row.value(3) == QStringLiteral("中间件连接"); });
    return rows;
}

QList<QStringList> KorvaneInstance::errRecords() const
{
    return query(
        QStringLiteral("SELECT ProductName, TotalCompany, Operator, ErrType, ErrInfo FROM ErrRecord ORDER BY rowid"),
        5);
}

QList<QPair<int, QString>> KorvaneInstance::printRows() const
{
    QList<QPair<int, QString>> out;
    for (const QStringList& row : query(QStringLiteral("SELECT ID, data_path FROM print ORDER BY ID"), 2)) {
        out.append({row[0].toInt(), row[1]});
    }
    return out;
}

// readAll consumes the buffer, so each call returns only output not returned before.
QString KorvaneInstance::output()
{
    return QString::fromUtf8(m_process.readAll());
}

MiddlewareServer::~MiddlewareServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool MiddlewareServer::start(QString* error)
{
    // The database is seeded before the server starts. The root folder is created even when
    // seeding fails.
    const QString database = m_dir.filePath(QStringLiteral("UpgradeInfo.db"));
    const QString connection = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE PublicSet (OrganizationCode TEXT, SetName TEXT, SetValue1 TEXT)"))
                && q.exec(QStringLiteral(
                    "INSERT INTO PublicSet VALUES ('nbsKorvane', '服务端报表保存目录', 'X:\\ReportServer')"));
        }
    }
    QSqlDatabase::removeDatabase(connection);
    QDir(m_dir.path()).mkpath(QStringLiteral("root/X/ReportServer"));
    if (!ok) {
        *error = QStringLiteral("cannot create the server database");
        return false;
    }
    dieWithParent(m_process);
    // Port 0 lets mwserver choose a port, which is then read back from its output.
    m_process.start(QStringLiteral(KORVANE_BIN_DIR "/mwserver"),
        {QStringLiteral("--port"),
            QStringLiteral("0"),
            QStringLiteral("--root"),
            m_dir.filePath(QStringLiteral("root")),
            QStringLiteral("--database"),
            database});
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        const qsizetype at = out.indexOf("listening on ");
        const qsizetype end = out.indexOf('\n', at);
        if (at >= 0 && end > at) {
            m_port = quint16(out.mid(out.lastIndexOf(':', end) + 1, end - out.lastIndexOf(':', end) - 1).toUInt());
            return m_port != 0;
        }
    }
    *error = QStringLiteral("mwserver did not start: ") + QString::fromUtf8(out + m_process.readAllStandardError());
    return false;
}

bool MiddlewareServer::writeFile(const QString& relative, const QByteArray& content)
{
    // Paths are relative to the server's root. Missing parent folders are created, and success
    // requires every byte to be written.
    const QString path = m_dir.filePath(QStringLiteral("root/") + relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

ServiceClient::ServiceClient()
    : m_socket(std::make_unique<QWebSocket>())
{
    // Using the socket as context ends the connection together with the socket. Replies queue in
    // arrival order.
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(), [this](const QString& text) {
        m_replies.append(text.toUtf8());
    });
}

ServiceClient::~ServiceClient()
{
    // abort drops the connection without a closing handshake.
    m_socket->abort();
}

bool ServiceClient::open(const QString& url, QByteArray* greeting)
{
    m_socket->open(QUrl(url));
    const QByteArray first = nextReply();
    if (greeting) {
        *greeting = first;
    }
    // Success means a first message arrived within the reply timeout. A server that sends no
    // greeting therefore fails here.
    return !first.isNull();
}

void ServiceClient::send(const QByteArray& text)
{
    m_socket->sendTextMessage(QString::fromUtf8(text));
}

void ServiceClient::sendBinary(const QByteArray& bytes)
{
    m_socket->sendBinaryMessage(bytes);
}

QByteArray ServiceClient::nextReply()
{
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (m_replies.isEmpty() && !deadline.hasExpired()) {
        // Waiting stops early only when the socket is unconnected with a known error. A socket
        // still connecting keeps being waited for.
        if (m_socket->state() == QAbstractSocket::UnconnectedState
            && m_socket->error() != QAbstractSocket::UnknownSocketError) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (m_replies.isEmpty()) {
            QTest::qWait(5);
        }
    }
    // A timeout returns a null array, and replies are consumed oldest first.
    return m_replies.isEmpty() ? QByteArray() : m_replies.takeFirst();
}

QByteArray ServiceClient::request(const QByteArray& text)
{
    send(text);
    return nextReply();
}

// This relies on replies coming in order. If the first reply answers the probe, the text got none.
// Otherwise the text's reply is consumed and the probe's reply stays queued.
bool ServiceClient::hasNoReply(const QByteArray& text)
{
    send(text);
    const QByteArray probe = R"({"actionType":"getBatchInterval","requestId":"probe","version":"1"})";
    send(probe);
    const QByteArray reply = nextReply();
    return reply.contains("\"requestId\":\"probe\"");
}

bool ServiceClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

// Returns an empty array if connecting takes over 5 s. Otherwise it reads until the peer closes,
// setting *closed, or until the reply timeout expires.
QByteArray rawHttp(quint16 port, const QByteArray& request, bool* closed)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    *closed = false;
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(request);
    QByteArray answer;
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (!deadline.hasExpired()) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            answer += socket.readAll();
            *closed = true;
            break;
        }
        socket.waitForReadyRead(50);
        answer += socket.readAll();
    }
    return answer;
}

// Builds a WebSocket frame where first holds FIN and the opcode. The length takes 7 bits below
// 126, 126 plus two big-endian bytes up to 65535, or 127 plus eight bytes above that. A 300-byte
// masked payload gets the bytes 0xFE, 0x01 and 0x2C.
QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked)
{
    QByteArray frame;
    frame.append(char(first));
    const quint8 maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        frame.append(char(maskBit | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.append(char(maskBit | 126)).append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
        }
    }
    if (!masked) {
        return frame + payload;
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) {
        // Each payload byte i is XORed with byte i mod 4 of the fixed mask key.
        frame.append(char(payload[i] ^ mask[i & 3]));
    }
    return frame;
}
