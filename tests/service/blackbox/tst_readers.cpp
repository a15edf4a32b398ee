// The card and machine actions through the real service, against the simulated reader libraries installed
// in a temporary program folder.
#include "KorvaneHarness.h"
#include "platform/ini/TIniFile.h"
#include "platform/text/TextUtils.h"
#include "readers/simulators/SimCardImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Starts the service as a separate process through KorvaneInstance and checks its replies byte for
// byte. start() builds the program folder from the simulator libraries picked by Lib flags, a
// readersim.conf and a card.bin image, then points m_korvane and m_client at the new instance;
// startShared() lets the rows of one table reuse it. Requests are raw JSON text from request(),
// and the expected replies come from ok() and failed(), so key order and escaping must match
// exactly. After a request, tests read back the card image, readersim.log, Config.ini and /proc,
// and many rewrite readersim.conf while the service runs to change how the following calls are
// answered.
const QString kSimDir = QStringLiteral(KORVANE_SIMULATOR_DIR);
constexpr uint32_t kSerial = 3735928559u; // above 2^31: answered as unsigned

// Bit flags for start()'s libs argument, combined with |. AllLibs is 1 + 2 + 4 + 8 + 16 = 31,
// every simulator at once. Only the single flags name a file in libFile().
enum Lib : unsigned {
    Dcrf32 = 1,
    Syn = 2,
    Sr = 4,
    Wlt = 8,
    OsVersion = 16,
    AllLibs = 31,
};

// Maps one flag to its library file name. Any value other than the first four flags, 0 and AllLibs
// included, falls to the default branch and names the version library, so callers pass a single
// flag.
QString libFile(Lib lib)
{
    switch (lib) {
    case Dcrf32:
        return QStringLiteral("libdcrf32.so");
    case Syn:
        return QStringLiteral("libSynIDCardAPI.so");
    case Sr:
        return QStringLiteral("libSRIDreadcard.so");
    case Wlt:
        return QStringLiteral("libWltRS.so");
    default:
        return QStringLiteral("libOSVersion.so");
    }
}

// Copies one simulator build into @p folder under the usual library file name, so the service
// loads it as the real library. The build comes from the variants subfolder named by @p variant,
// or from the simulator folder itself when the variant is empty. Returns whether the copy
// succeeded.
bool installLib(const QString& folder, Lib lib, const QString& variant = {})
{
    const QString from =
        kSimDir + (variant.isEmpty() ? QString() : QStringLiteral("/variants/") + variant) + u'/' + libFile(lib);
    // QFile::copy does not overwrite. When the folder already holds this library it returns false
    // and the old file stays, which is why versionLibrary removes the file before installing
    // another build.
    return QFile::copy(from, folder + u'/' + libFile(lib));
}

// Builds a version-1 request as JSON text. Nothing is escaped: every argument is pasted in as it
// stands, so a caller that needs a quote passes it already escaped, and @p param must itself be
// JSON text.
QByteArray request(const QByteArray& actionType,
    const QByteArray& action,
    const QByteArray& param = {},
    const QByteArray& requestId = "1")
{
    QByteArray text = "{\"actionType\":\"" + actionType + "\",\"requestId\":\"" + requestId + "\",\"version\":\"1\"";
    // A null QByteArray leaves the key out, while an empty one sends it with an empty value. So
    // request(oc, QByteArray()) and request(oc, "") are different requests, and an action of {}
    // sends no action key at all.
    if (!action.isNull()) {
        text += ",\"action\":\"" + action + "\"";
    }
    if (!param.isNull()) {
        text += ",\"param\":" + param;
    }
    return text + '}';
}

// The exact success reply: code 200, the success message, and a resultObject that echoes
// actionType, action and requestId. @p keys is pasted after requestId unchanged, so it must begin
// with a comma, as the callers' ,"QXCard":true does.
QByteArray ok(const QByteArray& actionType,
    const QByteArray& action,
    const QByteArray& keys = {},
    const QByteArray& requestId = "1")
{
    // Replies are compared as bytes, so the order of keys here is the order in which the service
    // must write them.
    return "{\"result\":true,\"code\":200,\"message\":\"成功\",\"resultObject\":{\"actionType\":\"" + actionType
        + "\",\"action\":\"" + action + "\",\"requestId\":\"" + requestId + "\"" + keys + "}}";
}

// The exact failure reply, code 500 with @p message as given. requestId is fixed at "1", so it
// only fits requests made with request()'s default id.
QByteArray failed(const QByteArray& actionType, const QByteArray& action, const QByteArray& message)
{
    return "{\"result\":false,\"code\":500,\"message\":\"" + message + "\",\"resultObject\":{\"actionType\":\""
        + actionType + "\",\"action\":\"" + action + "\",\"requestId\":\"1\"}}";
}

// The processes started by @p pid (by any of its threads), zombies included, from /proc.
QList<qint64> childProcesses(qint64 pid)
{
    // Each thread's children file lists only the children that this thread started, so every task
    // directory is read and the lists are joined.
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (file.open(QIODevice::ReadOnly)) {
            // The ids are separated by spaces, so blank parts, such as the one after a trailing
            // space, are skipped.
            for (const QByteArray& part : file.readAll().split(' ')) {
                if (!part.trimmed().isEmpty()) {
                    children.append(part.trimmed().toLongLong());
                }
            }
        }
    }
    return children;
}

// The state letter of a process ('R', 'S', 'Z'...), or 0 when it is gone.
char processState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = file.readAll();
    // The command name sits in parentheses and may itself hold ')' or spaces, so only the last ')'
    // reliably marks its end.
    const qsizetype close = stat.lastIndexOf(')');
    // The state lies two bytes past that ')', after one space. In "12 (a b) S 1" the ')' is at
    // index 7 and 'S' at 9. A short or unreadable file gives 0, which callers read as gone.
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

// Korvane's reader modules (live or zombie).
QList<qint64> readerModules(KorvaneInstance& korvane)
{
    QList<qint64> modules;
    // childProcesses also lists zombies, so a module that ended but was not reaped still counts
    // here. Tests use an empty list as proof of reaping.
    for (const qint64 child : childProcesses(korvane.process().processId())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
        // Modules are told apart from the service's other children by the command name the kernel
        // keeps in comm.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "KorvaneReaders") {
            modules.append(child);
        }
    }
    return modules;
}

// The live processes of process group @p group (zombies are dead and do not count), from /proc.
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile file(proc.filePath(entry + QStringLiteral("/stat")));
        if (!isPid || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // After the name: state, parent, group.
        const QByteArray stat = file.readAll();
        // Splitting what follows the last ')' on spaces leaves an empty first part for the space
        // itself. So ") S 1 42 42" gives "", "S", "1", "42", "42": the state is at 1, the parent
        // at 2 and the group at 3.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).split(' ');
        // Requiring more than four parts guards the indexes. Zombies are skipped, so a group whose
        // processes have all ended reads as empty.
        if (fields.size() > 4 && fields.at(1) != "Z" && fields.at(3).toLongLong() == group) {
            members.append(pid);
        }
    }
    return members;
}

// The threads of process @p pid now, from /proc.
int threadCount(qint64 pid)
{
    // Gives -1 when the process is gone or has no Threads line, which callers that compare counts
    // must allow for.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:")) {
            // "Threads:" is eight characters long, so what follows is the count with its
            // surrounding whitespace trimmed.
            return line.mid(8).trimmed().toInt();
        }
    }
    return -1;
}

// The number that follows @p marker in @p text, or 0.
qint64 numberAfter(const QString& text, const QString& marker)
{
    const qsizetype at = text.indexOf(marker);
    // Only the first occurrence counts, and only up to the end of its line. For marker "dc_beep
    // forked " and text "dc_beep forked 4321\nx" the result is 4321. Text that is not a number
    // also gives 0.
    return at < 0 ? 0 : text.mid(at + marker.size()).section(u'\n', 0, 0).trimmed().toLongLong();
}

// A page on a plain blocking socket of the test's own, so that a thousand of them cost little: it sends its
// upgrade and one request at once and reads nothing but the upgrade's answer.
class WaitingPage
{
public:
    /// Goes as a page does that is gone at once (a crashed browser, a lost network): with a reset.
    ~WaitingPage()
    {
        if (m_fd >= 0) {
            // l_onoff 1 with l_linger 0 makes close() drop the connection with a reset instead of
            // an orderly shutdown, as a peer that vanished would.
            const linger reset {1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(m_fd);
        }
    }

    /// Connects to @p port and sends the upgrade with @p message behind it. @return false on failure.
    bool send(quint16 port, const QByteArray& message)
    {
        // On failure m_fd keeps the negative value, so the destructor closes nothing.
        m_fd = TestUtil::connectLoopback(port);
        if (m_fd < 0) {
            return false;
        }
        // The message frame follows the upgrade in the same buffer, before any answer is read, so
        // the request is already waiting when the service accepts the upgrade.
        const QByteArray bytes = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
            + clientFrame(0x81, message);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test. A partial send counts
        // as failure, because nothing sends the rest.
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    /// @return true when the upgrade's answer is 101, waiting until @p deadline.
    bool upgraded(QDeadlineTimer deadline)
    {
        // Reads until the blank line that ends the answer's headers. Any bytes after it are kept
        // but never looked at.
        QByteArray in;
        while (!in.contains("\r\n\r\n")) {
            pollfd p {m_fd, POLLIN, 0};
            char buffer[4096];
            // All pages share one deadline, so the wait shrinks as earlier pages use it up. Once
            // it has passed, the timeout is 0 and poll() only sees data already there. A timeout
            // or error returns false.
            if (::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime()))) <= 0) {
                return false;
            }
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // 0 means the service closed the connection and a negative value means an error;
            // neither can still bring the 101.
            if (got <= 0) {
                return false;
            }
            in.append(buffer, got);
        }
        // Only the status line is checked, so any 101 answer counts whatever headers follow it.
        return in.startsWith("HTTP/1.1 101");
    }

private:
    // The connected socket, or -1 before send() and after a failed connect.
    int m_fd = -1;
};

// A plain HTTP server on loopback that answers every request with one page.
class PageServer
{
public:
    explicit PageServer(const QByteArray& body)
    {
        // Port 0 lets the system choose a free port, and url() reads back the one it chose.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, body] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                // Peeking leaves the bytes in the socket, so a request that arrives in pieces
                // waits for the next readyRead. Only once the headers are complete is everything
                // read and dropped.
                if (socket->peek(65536).contains("\r\n\r\n")) {
                    socket->readAll();
                    // Every request gets the same body, whatever its path or method.
                    // Content-Length is the body's byte count, and the connection closes after it.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                }
            });
            // The socket deletes itself once the peer or disconnectFromHost() ends the connection.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QString url() const
    {
        // The server answers any path the same way, so /ip only makes the address look like a
        // lookup page.
        return QStringLiteral("http://127.0.0.1:%1/ip").arg(m_server.serverPort());
    }

private:
    // Owns the listening socket. Accepted sockets are deleted through deleteLater as their
    // connections end.
    QTcpServer m_server;
};

} // namespace

// Each private slot is one test, run in the order declared, and each _data slot fills the table of
// the slot with the matching name. Most tests start a Korvane of their own, which stops when the
// test's local unique_ptr goes out of scope.
class TestReaders : public QObject
{
    Q_OBJECT

private slots:
    void membershipCardValues();
    void membershipCardCalls_data();
    void membershipCardCalls();
    void bankSlotChecks_data();
    void bankSlotChecks();
    void bankSlotWrites_data();
    void bankSlotWrites();
    void cardFailures();
    void readerStates_data();
    void readerStates();
    void libraryLoading();
    void librarySearch();
    void statusLowBits_data();
    void statusLowBits();
    void requestChecks_data();
    void requestChecks();
    void subCommandsOutsideTheTable();
    void connectionsTakeTurns();
    void machineInformation();
    void wanAddress();
    void versionLibrary();
    void identityCardFirstFamily();
    void identityCardSecondFamily();
    void identityCardSearch();
    void identityCardTurns();
    void driverCrashes();
    void driverHangs_data();
    void driverHangs();
    void moduleEndsWithKorvane();
    void hostileAnswers_data();
    void hostileAnswers();
    void forkingLibrary();
    void moduleKilledBetweenCalls();
    void pagesWaitInQueue();
    void cleanupTestCase();

private:
    /// Starts Korvane with the given simulators, settings and card (serial kSerial, the system's key) and
    /// connects m_client to it. @return nullptr when it does not start or answer.
    std::unique_ptr<KorvaneInstance> start(unsigned libs,
        const QByteArray& conf = {},
        bool card = true,
        QStringList environment = {},
        const QByteArray& extraConfig = {});
    /// For the rows of a table: starts Korvane as start() does when @p setup differs from the last row's,
    /// and otherwise keeps the one running (m_korvane and m_client point at it). @return nullptr on failure.
    KorvaneInstance* startShared(const QString& setup, unsigned libs, const QByteArray& conf = {}, bool card = true);
    // Goes through m_korvane, so it describes the instance started last and must only be used
    // while that instance exists.
    QString cardPath() const
    {
        return m_korvane->folder().filePath(QStringLiteral("card.bin"));
    }
    /// @return block @p n of the card image as 32 upper-case hexadecimal digits.
    QByteArray block(int n) const;
    QByteArray cardImage() const;
    QString simLog() const;
    /// @return [UseDeviceBrand] IDCard of Config.ini, or "none".
    QString savedBrand() const;

    // The instance started last. It is owned by a test's local pointer or by m_shared;
    // startShared() compares it with m_shared to learn whether another start happened in between.
    KorvaneInstance* m_korvane = nullptr;
    std::unique_ptr<ServiceClient> m_client; ///< connected to the Korvane started last
    std::unique_ptr<KorvaneInstance> m_shared; ///< kept for the rows of a table with the same setup
    // The setup key that m_shared was started for; empty when no shared instance runs.
    QString m_sharedSetup;
};

// Returns the owning pointer, so the caller's scope decides how long this Korvane runs. Every call
// replaces m_korvane and m_client.
std::unique_ptr<KorvaneInstance> TestReaders::start(
    unsigned libs, const QByteArray& conf, bool card, QStringList environment, const QByteArray& extraConfig)
{
    KorvaneInstance::Options options;
    options.environment = environment;
    options.extraConfig = extraConfig;
    // The lambda keeps copies of libs, conf and card, so it does not depend on this call's
    // arguments whenever KorvaneInstance runs it.
    options.prepare = [=](TestUtil::ProgramFolder& folder) {
        // Only the five single flags are tested, so libs = Sr | Wlt installs exactly those two
        // files and 0 installs none.
        for (Lib lib : {Dcrf32, Syn, Sr, Wlt, OsVersion}) {
            if (libs & lib) {
                installLib(folder.path(), lib);
            }
        }
        // Written even when @p conf is empty, so every folder has a settings file that tests can
        // later overwrite in place.
        folder.writeFile(QStringLiteral("readersim.conf"), conf);
        if (card) {
            // A blank card with serial kSerial. With @p card false no card.bin exists, which the
            // "no card" rows of readerStates rely on.
            simcard::writeImage(folder.filePath(QStringLiteral("card.bin")).toStdString(), simcard::blankCard(kSerial));
        }
    };
    auto korvane = std::make_unique<KorvaneInstance>(options);
    QString error;
    if (!korvane->start(&error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    m_korvane = korvane.get();
    // Assigning a new client destroys the previous one, closing its connection to any earlier
    // Korvane.
    m_client = std::make_unique<ServiceClient>();
    if (!m_client->open(korvane->url())) {
        qWarning("no connection to Korvane");
        return nullptr;
    }
    return korvane;
}

KorvaneInstance* TestReaders::startShared(const QString& setup, unsigned libs, const QByteArray& conf, bool card)
{
    // Reuse needs all of these: the same setup key, no other start() since (m_korvane still points
    // at the shared instance), a running process and a connected client. A row that crashed the
    // service or followed another test therefore gets a fresh instance.
    if (m_shared && m_sharedSetup == setup && m_korvane == m_shared.get()
        && m_shared->process().state() == QProcess::Running && m_client->isConnected()) {
        return m_shared.get();
    }
    // The old shared instance is destroyed before the new one starts, so two never run at once,
    // and a failed start leaves nothing shared.
    m_shared.reset();
    m_sharedSetup.clear();
    m_shared = start(libs, conf, card);
    if (m_shared) {
        m_sharedSetup = setup;
    }
    return m_shared.get();
}

void TestReaders::cleanupTestCase()
{
    // The client goes first, so its connection closes before the shared Korvane it talks to is
    // destroyed.
    m_client.reset();
    m_shared.reset();
}

QByteArray TestReaders::cardImage() const
{
    QFile file(cardPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TestReaders::block(int n) const
{
    // Blocks are 16 bytes at offset n * 16: block 62 is bytes 992 to 1007, giving 32 hex digits. A
    // block past the file's end gives fewer digits or none.
    return cardImage().mid(n * 16, 16).toHex().toUpper();
}

QString TestReaders::simLog() const
{
    // Empty when no simulator call has written the log yet or a test removed it.
    QFile file(m_korvane->folder().filePath(QStringLiteral("readersim.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TestReaders::savedBrand() const
{
    // Read again from disk on each call, so it shows what the service saved last.
    return TIniFile(m_korvane->folder().filePath(QStringLiteral("Config.ini")))
        .readString(QStringLiteral("UseDeviceBrand"), QStringLiteral("IDCard"), QStringLiteral("none"));
}

void TestReaders::membershipCardValues()
{
    // One Korvane for the whole test, so each step sees the card as the earlier steps left it.
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    const QByteArray oc = "oneCard";

    // A fresh card: every value empty, every slot blank.
    QCOMPARE(client.request(request(oc, "beep")), ok(oc, "beep"));
    QCOMPARE(client.request(request(oc, "isQXCard")), ok(oc, "isQXCard", ",\"QXCard\":true"));
    // The serial is above 2^31 and must come back as 3735928559, not as a negative number.
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    QCOMPARE(client.request(request(oc, "getOneCardNum")), ok(oc, "getOneCardNum", ",\"oneCardNum\":\"\""));
    QCOMPARE(client.request(request(oc, "getTollDate")), ok(oc, "getTollDate", ",\"tollDate\":\"\""));
    QCOMPARE(client.request(request(oc, "getExpiryDate")), ok(oc, "getExpiryDate", ",\"expiryDate\":\"\""));
    QCOMPARE(client.request(request(oc, "getHeadOffice")), ok(oc, "getHeadOffice", ",\"headOffice\":\"\""));
    QCOMPARE(client.request(request(oc, "getSubsidiaries")), ok(oc, "getSubsidiaries", ",\"subsidiaries\":\"\""));
    QCOMPARE(client.request(request(oc, "getBankCardInfo", "{\"bankID\":\"1\"}")),
        ok(oc, "getBankCardInfo", ",\"account\":\"\",\"name\":\"\",\"IDCard\":\"\",\"phone\":\"\""));
    QCOMPARE(client.request(request(oc, "isNullCard", "{\"bankID\":12,\"bankNumberList\":\"1|2|4|5|6|8|9|10|12\"}")),
        ok(oc, "isNullCard", ",\"result\":0"));
    // The log keeps each call with its arguments and result, including the key load that
    // getOneCardNum makes for sector 15.
    QVERIFY(simLog().contains(QStringLiteral("dc_init(100, 115200) = 1")));
    QVERIFY(simLog().contains(QStringLiteral("dc_beep(1, 10) = 0")));
    QVERIFY(simLog().contains(QStringLiteral("dc_load_key_hex(1, 0, 15, \"760985207690\") = 0")));

    // Text records: the length byte, then at most 15 bytes cut at a whole GBK character.
    QCOMPARE(client.request(request(oc, "setOneCardNum", "{\"oneCardNum\":\"QX2024001\"}")), ok(oc, "setOneCardNum"));
    // The first byte, 09, is the length of QX2024001 (nine characters), and unused bytes stay FF.
    QCOMPARE(block(62), QByteArray("09515832303234303031FFFFFFFFFFFF"));
    QCOMPARE(client.request(request(oc, "getOneCardNum")), ok(oc, "getOneCardNum", ",\"oneCardNum\":\"QX2024001\""));
    QCOMPARE(client.request(request(oc, "setHeadOffice", "{\"headOffice\":\"岚禾物流总公司华东区\"}")),
        ok(oc, "setHeadOffice"));
    // The length byte 0x14 is 20, the GBK size of the whole ten-character text. Only seven
    // two-byte characters (14 bytes) fit under the 15-byte cap, so one FF pads the block and the
    // read returns those seven.
    QCOMPARE(block(58), QByteArray("14") + Text::toGbk(QStringLiteral("岚禾物流总公司")).toHex().toUpper() + "FF");
    QCOMPARE(
        client.request(request(oc, "getHeadOffice")), ok(oc, "getHeadOffice", ",\"headOffice\":\"岚禾物流总公司\""));
    QCOMPARE(client.request(request(oc, "setSubsidiaries", "{\"subsidiaries\":\"ABCDEFGHIJKLMNOPQ\"}")),
        ok(oc, "setSubsidiaries"));
    // For seventeen ASCII characters the length byte is 0x11 = 17, while the first 15 characters
    // fill the block exactly and are all that is read back.
    QCOMPARE(block(54), QByteArray("11") + QByteArray("ABCDEFGHIJKLMNO").toHex().toUpper());
    QCOMPARE(client.request(request(oc, "getSubsidiaries")),
        ok(oc, "getSubsidiaries", ",\"subsidiaries\":\"ABCDEFGHIJKLMNO\""));

    // Dates keep the day only.
    QCOMPARE(
        client.request(request(oc, "setTollDate", "{\"tollDate\":\"2024-05-06 10:11:12\"}")), ok(oc, "setTollDate"));
    // The time part is dropped before writing. The date's ten characters sit behind the length
    // byte, with zero bytes and FF after them.
    QCOMPARE(block(56), QByteArray("0C") + QByteArray("2024-05-06").toHex().toUpper() + "0000FFFFFF");
    QCOMPARE(client.request(request(oc, "getTollDate")), ok(oc, "getTollDate", ",\"tollDate\":\"2024-05-06\""));
    QCOMPARE(client.request(request(oc, "setExpiryDate", "{\"expiryDate\":\"2025-1-2\"}")), ok(oc, "setExpiryDate"));
    QCOMPARE(client.request(request(oc, "getExpiryDate")), ok(oc, "getExpiryDate", ",\"expiryDate\":\"2025-01-02\""));
    // A two-digit year lies within the 100 years that begin 50 years ago.
    const int base = QDate::currentDate().year() - 50;
    // Trace: with base 1980 the candidate 1975 lies below the base, so 2075 is expected; with base
    // 1975 the candidate 1975 is kept. This keeps the expected year tied to the current year.
    const int year = base / 100 * 100 + 75 < base ? base / 100 * 100 + 175 : base / 100 * 100 + 75;
    QCOMPARE(client.request(request(oc, "setExpiryDate", "{\"expiryDate\":\"75-1-2\"}")), ok(oc, "setExpiryDate"));
    QCOMPARE(client.request(request(oc, "getExpiryDate")),
        ok(oc, "getExpiryDate", ",\"expiryDate\":\"" + QByteArray::number(year) + "-01-02\""));

    // A bank slot: account, name (with the account's length), identity number in pairs, phone.
    QCOMPARE(client.request(request(oc,
                 "setBankCardInfo",
                 "{\"bankID\":1,\"account\":\" 6222021234567890123 \",\"name\":\"张三\",\"IDCard\":"
                 "\"11010519491231002X\",\"phone\":\"13800138000\"}")),
        ok(oc, "setBankCardInfo"));
    // Slot 1's account goes in block 1 after 00, with the spaces sent around it trimmed.
    QCOMPARE(block(1), QByteArray("006222021234567890123FFFFFFFFFFF"));
    // The name block begins with the account's length, 0x13 = 19 digits, followed by the GBK name.
    QCOMPARE(block(16), QByteArray("13D5C5C8FDFFFFFFFFFFFFFFFFFFFFFF"));
    QCOMPARE(block(17), QByteArray("0B010513310C1F003258FFFFFFFFFFFF"));
    // The phone count is written as two decimal digits, 11 for eleven digits, not as hex 0B.
    QCOMPARE(block(18), QByteArray("1113800138000FFFFFFFFFFFFFFFFFFF"));
    QCOMPARE(client.request(request(oc, "getBankCardInfo", "{\"bankID\":1}")),
        ok(oc,
            "getBankCardInfo",
            ",\"account\":\"6222021234567890123\",\"name\":\"张三\",\"IDCard\":\"11010519491231002X\","
            "\"phone\":\"13800138000\""));
    // Slot 12 keeps its details in sector 6.
    QCOMPARE(client.request(request(oc,
                 "setBankCardInfo",
                 "{\"bankID\":\"12\",\"account\":\"12345\",\"name\":\"Li\",\"IDCard\":\"11010519491231002x\","
                 "\"phone\":\"1\"}")),
        ok(oc, "setBankCardInfo"));
    // Slot 12 uses account block 12 and name block 24. Slots map to blocks through a table, not a
    // formula: slot 1 uses 16 and slot 5 uses 32.
    QCOMPARE(block(12), QByteArray("0012345FFFFFFFFFFFFFFFFFFFFFFFFF"));
    // 05 is the length of the account 12345, and 26 F digits pad the 13 unused bytes.
    QCOMPARE(block(24), QByteArray("05") + QByteArray("Li").toHex().toUpper() + QByteArray(26, 'F'));
    QCOMPARE(client.request(request(oc, "getBankCardInfo", "{\"bankID\":12}")),
        ok(oc,
            "getBankCardInfo",
            ",\"account\":\"12345\",\"name\":\"Li\",\"IDCard\":\"11010519491231002x\",\"phone\":\"1\""));

    // In use: a toll date, or a listed slot with data.
    QCOMPARE(client.request(request(oc, "isNullCard", "{\"bankID\":0,\"bankNumberList\":\"\"}")),
        ok(oc, "isNullCard", ",\"result\":4"));
}

void TestReaders::membershipCardCalls_data()
{
    // Each row pairs a request with the simulator's complete log for it on a fresh card, so any
    // extra, missing or reordered library call fails the row.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("calls");

    // The library calls of each sub-command on a fresh card, as the simulator logs them.
    const QString open = QStringLiteral("dc_init(100, 115200) = 1\n");
    const QString close = QStringLiteral("dc_reset(1, 10) = 0\ndc_exit(1) = 0\n");
    const QString card = QStringLiteral("dc_card(1, 1) serial 3735928559 = 0\n");
    // Authentication selects the card again, then loads the key and authenticates the given
    // sector, in that order.
    auto auth = [&card](int sector) -> QString {
        return card + QStringLiteral("dc_load_key_hex(1, 0, %1, \"760985207690\") = 0\n").arg(sector)
            + QStringLiteral("dc_authentication(1, 0, %1) = 0\n").arg(sector);
    };
    // Every read on a fresh card returns 32 F digits.
    auto read = [](int block) -> QString {
        return QStringLiteral("dc_read_hex(1, %1) %2 = 0\n").arg(block).arg(QString(32, u'F'));
    };
    auto write = [](int block, const char* hex) -> QString {
        return QStringLiteral("dc_write_hex(1, %1, \"%2\") = 0\n").arg(block).arg(QLatin1String(hex));
    };
    // Reading one bank slot: authenticate the account's sector and read its block, then
    // authenticate the details' sector and read three blocks from the name block on. In the
    // isNullCard row, bankID 12 and list 3|4 give five open-close pairs: a bare one, a card
    // select, sector 12 authenticated, the toll date read from block 56, and slot 4 searched. Slot
    // 3 lies outside the table and costs no call.
    auto slot = [&](int accountSector, int accountBlock, int detailSector, int nameBlock) -> QString {
        return auth(accountSector) + read(accountBlock) + auth(detailSector) + read(nameBlock) + read(nameBlock + 1)
            + read(nameBlock + 2);
    };
    const QByteArray oc = "oneCard";

    QTest::newRow("beep") << request(oc, "beep") << open + QStringLiteral("dc_beep(1, 10) = 0\n") + close;
    QTest::newRow("isQXCard") << request(oc, "isQXCard") << open + card + auth(0) + close;
    QTest::newRow("getICId") << request(oc, "getICId") << open + card + close;
    // A sector holds four blocks, so block 62 lies in sector 62 / 4 = 15 and blocks 56 to 58 in
    // sector 14.
    QTest::newRow("getOneCardNum") << request(oc, "getOneCardNum") << open + card + auth(15) + read(62) + close;
    QTest::newRow("getTollDate") << request(oc, "getTollDate") << open + card + auth(14) + read(56) + close;
    QTest::newRow("getExpiryDate") << request(oc, "getExpiryDate") << open + card + auth(14) + read(57) + close;
    QTest::newRow("getHeadOffice") << request(oc, "getHeadOffice") << open + card + auth(14) + read(58) + close;
    QTest::newRow("getSubsidiaries") << request(oc, "getSubsidiaries") << open + card + auth(13) + read(54) + close;
    QTest::newRow("setOneCardNum") << request(oc, "setOneCardNum", "{\"oneCardNum\":\"QX2024001\"}")
                                   << open + card + auth(15) + write(62, "09515832303234303031FFFFFFFFFFFF") + close;
    QTest::newRow("setExpiryDate") << request(oc, "setExpiryDate", "{\"expiryDate\":\"2030-12-31\"}")
                                   << open + card + auth(14) + write(57, "0C323033302D31322D33310000FFFFFF") + close;
    QTest::newRow("getBankCardInfo") << request(oc, "getBankCardInfo", "{\"bankID\":12}")
                                     << open + card + auth(3) + read(12) + auth(6) + read(24) + read(25) + read(26)
            + close;
    // Slot 10 keeps its account in block 10 of sector 2 and its details in blocks 40 to 42 of
    // sector 10. The name block starts 02, the account's length, and a 16-digit identity number
    // leaves the rest of block 41 FF.
    QTest::newRow("setBankCardInfo") << request(oc,
        "setBankCardInfo",
        "{\"bankID\":10,\"account\":\"62\",\"name\":\"A\",\"IDCard\":\"1101051949123100\",\"phone\":\"1\"}")
                                     << open + card + auth(2) + write(10, "0062FFFFFFFFFFFFFFFFFFFFFFFFFFFF") + auth(10)
            + write(40, "0241FFFFFFFFFFFFFFFFFFFFFFFFFFFF") + write(41, "0B010513310C1F00FFFFFFFFFFFFFFFF")
            + write(42, "011FFFFFFFFFFFFFFFFFFFFFFFFFFFFF") + close;
    // Each step opens and closes the reader for itself; the slot's data is searched with its own sectors.
    QTest::newRow("isNullCard") << request(oc, "isNullCard", "{\"bankID\":12,\"bankNumberList\":\"3|4\"}")
                                << open + close + open + card + close + open + auth(12) + close + open + card + auth(14)
            + read(56) + close + open + card + slot(1, 4, 7, 28) + close;
}

// A fresh Korvane per row, so the log holds only this request's calls.
void TestReaders::membershipCardCalls()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, calls);
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    const QByteArray reply = m_client->request(request);
    // Only success is checked here; membershipCardValues checks the exact replies.
    QVERIFY2(reply.startsWith("{\"result\":true,"), reply.constData());
    QCOMPARE(simLog(), calls);
}

void TestReaders::bankSlotChecks_data()
{
    QTest::addColumn<QByteArray>("param");
    QTest::addColumn<QByteArray>("reply");
    // Every refused value gets this message; the rows differ only in which field breaks the rule.
    const QByteArray unsure = failed("oneCard", "setBankCardInfo", "请确认数据是否正确！");
    // Closes a param that lacks name and phone with valid ones, so only the field under test is
    // wrong.
    const QByteArray fine = ",\"name\":\"王五\",\"phone\":\"13800138000\"}";

    QTest::newRow("empty phone") << QByteArray("{\"bankID\":2,\"account\":\"1\",\"name\":\"a\",\"IDCard\":"
                                               "\"11010519491231002X\",\"phone\":\"\"}")
                                 << unsure;
    QTest::newRow("empty name") << QByteArray("{\"bankID\":2,\"account\":\"1\",\"name\":\"\",\"IDCard\":"
                                              "\"11010519491231002X\",\"phone\":\"1\"}")
                                << unsure;
    QTest::newRow("blank account") << QByteArray("{\"bankID\":2,\"account\":\"  \",\"IDCard\":"
                                                 "\"11010519491231002X\""
        + fine) << unsure;
    QTest::newRow("account with a letter")
        << QByteArray("{\"bankID\":2,\"account\":\"62A2\",\"IDCard\":\"11010519491231002X\"" + fine) << unsure;
    QTest::newRow("phone with a dash") << QByteArray("{\"bankID\":2,\"account\":\"6222\",\"name\":\"a\",\"IDCard\":"
                                                     "\"11010519491231002X\",\"phone\":\"138-0013\"}")
                                       << unsure;
    QTest::newRow("odd identity under 16")
        << QByteArray("{\"bankID\":2,\"account\":\"6222\",\"IDCard\":\"1101051\"" + fine) << unsure;
    QTest::newRow("identity ending in a lost pair")
        << QByteArray("{\"bankID\":2,\"account\":\"6222\",\"IDCard\":\"1101051949123115\"" + fine) << unsure;
    QTest::newRow("identity past 24 characters")
        << QByteArray("{\"bankID\":2,\"account\":\"6222\",\"IDCard\":\"11010519491231002XABCDEFGH\"" + fine) << unsure;
    QTest::newRow("identity with a letter in the pairs")
        << QByteArray("{\"bankID\":2,\"account\":\"6222\",\"IDCard\":\"1101051949A23100\"" + fine) << unsure;
    // A missing key is reported by its name instead of the general message.
    QTest::newRow("phone key missing") << QByteArray(
        "{\"bankID\":2,\"account\":\"6222\",\"name\":\"a\",\"IDCard\":\"11010519491231002X\"}")
                                       << failed("oneCard", "setBankCardInfo", "参数[phone]不存在");
    // Slot 3 has no place on the card, so the write gets the same message as a misplaced card.
    QTest::newRow("slot outside the table")
        << QByteArray("{\"bankID\":3,\"account\":\"6222\",\"IDCard\":\"11010519491231002X\"" + fine)
        << failed("oneCard", "setBankCardInfo", "写入失败，请确认卡片正确放置！");
    // A number that does not convert reads as 0, which names no slot.
    QTest::newRow("bankID not a number") << QByteArray(
        "{\"bankID\":\"two\",\"account\":\"6222\",\"IDCard\":\"11010519491231002X\"" + fine)
                                         << failed("oneCard", "setBankCardInfo", "写入失败，请确认卡片正确放置！");
}

// Every row fails, and the card must stay byte for byte as the first, valid write left it. A
// refused request therefore writes no block, not even part of the slot.
void TestReaders::bankSlotChecks()
{
    QFETCH(QByteArray, param);
    QFETCH(QByteArray, reply);
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    // The slot holds older data, which must stay as it was.
    QCOMPARE(client.request(request("oneCard",
                 "setBankCardInfo",
                 "{\"bankID\":2,\"account\":\"99\",\"name\":\"old\",\"IDCard\":\"1234567890123456\",\"phone\":\"5\"}")),
        ok("oneCard", "setBankCardInfo"));
    // The snapshot covers the whole card, not only slot 2's blocks.
    const QByteArray before = cardImage();
    QCOMPARE(client.request(request("oneCard", "setBankCardInfo", param)), reply);
    QCOMPARE(cardImage(), before);
}

void TestReaders::bankSlotWrites_data()
{
    // Slot 5: account block 5, name, identity and phone blocks 32 to 34.
    QTest::addColumn<QByteArray>("param");
    // The expected hex of blocks 5, 32, 33 and 34, in the order used by numbers in bankSlotWrites.
    QTest::addColumn<QByteArrayList>("blocks");
    QTest::addColumn<QByteArray>("values");
    // The expected identity block for idParam, shared by the rows that send it.
    const QByteArray id = "0B010513310C1F003258";
    const QByteArray idParam = "\"IDCard\":\"11010519491231002X\"";

    // Only empty texts are refused: blank ones are trimmed and written empty.
    QTest::newRow("blank name") << QByteArray("\"account\":\"6222\",\"name\":\"  \"," + idParam + ",\"phone\":\"138\"")
                                << QByteArrayList {"006222" + QByteArray(26, 'F'),
                                       "04" + QByteArray(30, 'F'),
                                       id + QByteArray(12, 'F'),
                                       "03138" + QByteArray(27, 'F')}
                                << QByteArray(",\"account\":\"6222\",\"name\":\"\",\"IDCard\":\"11010519491231002X\","
                                              "\"phone\":\"138\"");
    // A blank identity number is trimmed to nothing and its block stays all F. The name block's 04
    // is the account's length.
    QTest::newRow("blank identity number")
        << QByteArray("\"account\":\"6222\",\"name\":\"a\",\"IDCard\":\" \",\"phone\":\"138\"")
        << QByteArrayList {"006222" + QByteArray(26, 'F'),
               "0461" + QByteArray(28, 'F'),
               QByteArray(32, 'F'),
               "03138" + QByteArray(27, 'F')}
        << QByteArray(",\"account\":\"6222\",\"name\":\"a\",\"IDCard\":\"\",\"phone\":\"138\"");
    // 35 account digits and 40 phone digits are both cut to 30. The name block still starts 0x23 =
    // 35, the account's length as sent, and the phone count reads 40 in decimal although only 30
    // digits are kept.
    QTest::newRow("account and phone over 30 digits")
        << QByteArray("\"account\":\"" + QByteArray(35, '1') + "\",\"name\":\"a\"," + idParam + ",\"phone\":\""
               + QByteArray(40, '2') + "\"")
        << QByteArrayList {"00" + QByteArray(30, '1'),
               "2361" + QByteArray(28, 'F'),
               id + QByteArray(12, 'F'),
               "40" + QByteArray(30, '2')}
        << QByteArray(",\"account\":\"" + QByteArray(30, '1') + "\",\"name\":\"a\",\"IDCard\":\"11010519491231002X\","
               + "\"phone\":\"" + QByteArray(30, '2') + "\"");
    // Eight two-byte GBK characters need 16 bytes, one more than fits, so seven (14 bytes) are
    // kept and one FF pads. The leading 05 is the account's length.
    QTest::newRow("name cut at a whole character")
        << QByteArray("\"account\":\"12345\",\"name\":\"一二三四五六七八\"," + idParam + ",\"phone\":\"1\"")
        << QByteArrayList {"0012345" + QByteArray(25, 'F'),
               "05" + QByteArray::fromHex("D2BBB6FEC8FDCBC4CEE5C1F9C6DF").toHex().toUpper() + "FF",
               id + QByteArray(12, 'F'),
               "011" + QByteArray(29, 'F')}
        << QByteArray(",\"account\":\"12345\",\"name\":\"一二三四五六七\",\"IDCard\":\"11010519491231002X\","
                      "\"phone\":\"1\"");
}

// Writes each row's values to slot 5, checks its four blocks, then reads the slot back through the
// service.
void TestReaders::bankSlotWrites()
{
    QFETCH(QByteArray, param);
    QFETCH(QByteArrayList, blocks);
    QFETCH(QByteArray, values);
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request("oneCard", "setBankCardInfo", "{\"bankID\":5," + param + "}")),
        ok("oneCard", "setBankCardInfo"));
    // Slot 5's account block and its three detail blocks.
    const int numbers[] = {5, 32, 33, 34};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(block(numbers[i]), blocks.at(i));
    }
    // The read returns the trimmed and cut values, not the ones sent.
    QCOMPARE(client.request(request("oneCard", "getBankCardInfo", "{\"bankID\":5}")),
        ok("oneCard", "getBankCardInfo", values));
}

// Three cases, each with a Korvane and card of its own that end with the case's scope.
void TestReaders::cardFailures()
{
    const QByteArray oc = "oneCard";
    {
        // A card of another system: its sectors refuse the key.
        auto korvane = start(Dcrf32, {}, false);
        QVERIFY(korvane);
        const uint8_t otherKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // The service started without a card, so this card, serial 42 under an all-FF key, is the
        // only one the simulator sees.
        simcard::writeImage(cardPath().toStdString(), simcard::blankCard(42, otherKey));
        const QByteArray before = cardImage();
        ServiceClient& client = *m_client;
        // The serial is read without authentication, so even a foreign card answers it.
        QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"42\""));
        QCOMPARE(client.request(request(oc, "isQXCard")), ok(oc, "isQXCard", ",\"QXCard\":false"));
        QCOMPARE(client.request(request(oc, "getHeadOffice")), ok(oc, "getHeadOffice", ",\"headOffice\":\"\""));
        // A sector whose key is refused also gives 3.
        QCOMPARE(client.request(request(oc, "isNullCard", "{\"bankID\":5,\"bankNumberList\":\"\"}")),
            ok(oc, "isNullCard", ",\"result\":3"));
        QCOMPARE(client.request(request(oc, "setHeadOffice", "{\"headOffice\":\"A\"}")),
            failed(oc, "setHeadOffice", "写入失败，请确认卡片正确放置！"));
        // The failed write left the foreign card untouched.
        QCOMPARE(cardImage(), before);
    }
    {
        // A sector number outside the card answers 3 without asking the library for it.
        auto korvane = start(Dcrf32);
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        QCOMPARE(client.request(request(oc, "isNullCard", "{\"bankID\":16,\"bankNumberList\":\"\"}")),
            ok(oc, "isNullCard", ",\"result\":3"));
        QCOMPARE(client.request(request(oc, "isNullCard", "{\"bankID\":-1,\"bankNumberList\":\"\"}")),
            ok(oc, "isNullCard", ",\"result\":3"));
        // Key loads are logged as ", sector, " followed by the quoted key, so these patterns find
        // any attempt on sector 16 or -1.
        QVERIFY(!simLog().contains(QStringLiteral(", 16, \"")));
        QVERIFY(!simLog().contains(QStringLiteral(", -1, \"")));
        // A slot outside the table is refused before the reader is opened.
        const qsizetype opened = simLog().count(QStringLiteral("dc_init("));
        QCOMPARE(client.request(request(oc, "getBankCardInfo", "{\"bankID\":3}")),
            failed(oc, "getBankCardInfo", "未获取到银行卡信息！"));
        // An unchanged dc_init count shows that the reader was never opened for this request.
        QCOMPARE(simLog().count(QStringLiteral("dc_init(")), opened);
    }
    {
        // A phone block written elsewhere whose count is no decimal number: the conversion error, and the
        // reader is closed.
        auto korvane = start(Dcrf32);
        QVERIFY(korvane);
        simcard::Image image = simcard::blankCard(kSerial);
        // The first byte of block 18, slot 1's phone count, becomes 0x1A, whose digits 1A are not
        // a decimal number.
        image[18 * simcard::kBlockSize] = 0x1A;
        QVERIFY(simcard::writeImage(cardPath().toStdString(), image));
        QCOMPARE(m_client->request(request(oc, "getBankCardInfo", "{\"bankID\":1}")),
            failed(oc, "getBankCardInfo", "'1A' is not a valid integer value"));
        // After the conversion error the reader is still reset and closed, as on success.
        QVERIFY2(simLog().endsWith(QStringLiteral("dc_reset(1, 10) = 0\ndc_exit(1) = 0\n")), qPrintable(simLog()));
    }
}

void TestReaders::readerStates_data()
{
    // Rows of one state are listed together so they share one Korvane, since readerStates keys
    // startShared on conf and card.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<bool>("card");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("neverCalled"); ///< a call the simulator's log must not hold afterwards
    const QByteArray oc = "oneCard";
    const QByteArray noReader = "请检查是否连接了读卡器！";
    const QByteArray writeFailed = "写入失败，请确认卡片正确放置！";

    // No reader: every sub-command that opens it fails, and nothing is written.
    QTest::newRow("no reader, isQXCard") << QByteArray("dc_init=-1\n") << true << request(oc, "isQXCard")
                                         << failed(oc, "isQXCard", noReader) << QStringLiteral("dc_write_hex(");
    QTest::newRow("no reader, setOneCardNum")
        << QByteArray("dc_init=-1\n") << true << request(oc, "setOneCardNum", "{\"oneCardNum\":\"A\"}")
        << failed(oc, "setOneCardNum", noReader) << QStringLiteral("dc_write_hex(");
    QTest::newRow("no reader, isNullCard")
        << QByteArray("dc_init=-1\n") << true << request(oc, "isNullCard", "{\"bankID\":1,\"bankNumberList\":\"\"}")
        << failed(oc, "isNullCard", noReader) << QStringLiteral("dc_write_hex(");

    // A reader that answers handle 0 (not ready): handle 0 is never reset or closed.
    QTest::newRow("handle 0, beep") << QByteArray("dc_init=0\n") << true << request(oc, "beep")
                                    << failed(oc, "beep", "请确认读卡器已正确连接！") << QStringLiteral("dc_exit(");
    QTest::newRow("handle 0, isQXCard") << QByteArray("dc_init=0\n") << true << request(oc, "isQXCard")
                                        << ok(oc, "isQXCard", ",\"QXCard\":false") << QStringLiteral("dc_exit(");
    QTest::newRow("handle 0, getICId") << QByteArray("dc_init=0\n") << true << request(oc, "getICId")
                                       << ok(oc, "getICId", ",\"ICId\":\"\"") << QStringLiteral("dc_exit(");
    QTest::newRow("handle 0, isNullCard")
        << QByteArray("dc_init=0\n") << true << request(oc, "isNullCard", "{\"bankID\":1,\"bankNumberList\":\"\"}")
        << ok(oc, "isNullCard", ",\"result\":1") << QStringLiteral("dc_exit(");
    QTest::newRow("handle 0, setSubsidiaries")
        << QByteArray("dc_init=0\n") << true << request(oc, "setSubsidiaries", "{\"subsidiaries\":\"A\"}")
        << failed(oc, "setSubsidiaries", writeFailed) << QStringLiteral("dc_exit(");

    // No card on the reader.
    QTest::newRow("no card, getICId") << QByteArray() << false << request(oc, "getICId")
                                      << ok(oc, "getICId", ",\"ICId\":\"\"") << QString();
    QTest::newRow("no card, isQXCard") << QByteArray() << false << request(oc, "isQXCard")
                                       << ok(oc, "isQXCard", ",\"QXCard\":false") << QString();
    QTest::newRow("no card, getOneCardNum") << QByteArray() << false << request(oc, "getOneCardNum")
                                            << ok(oc, "getOneCardNum", ",\"oneCardNum\":\"\"") << QString();
    QTest::newRow("no card, isNullCard") << QByteArray() << false
                                         << request(oc, "isNullCard", "{\"bankID\":1,\"bankNumberList\":\"1\"}")
                                         << ok(oc, "isNullCard", ",\"result\":2") << QString();
    QTest::newRow("no card, setOneCardNum")
        << QByteArray() << false << request(oc, "setOneCardNum", "{\"oneCardNum\":\"A\"}")
        << failed(oc, "setOneCardNum", writeFailed) << QString();
    QTest::newRow("no card, getBankCardInfo")
        << QByteArray() << false << request(oc, "getBankCardInfo", "{\"bankID\":1}")
        << failed(oc, "getBankCardInfo", "未获取到银行卡信息！") << QString();
}

// The replies when the reader is missing, not ready, or has no card; the rows of one state share a Korvane.
void TestReaders::readerStates()
{
    QFETCH(QByteArray, conf);
    QFETCH(bool, card);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, neverCalled);
    // The setup key joins conf and the card flag, as in "dc_init=0\n1", so a new state starts a
    // new Korvane and equal states reuse the running one.
    QVERIFY(startShared(QString::fromUtf8(conf) + QString::number(card), Dcrf32, conf, card));
    // The snapshot is taken just before the request, so any write by a failing request is caught.
    const QByteArray before = cardImage();
    QCOMPARE(m_client->request(request), reply);
    QCOMPARE(cardImage(), before);
    // Rows of one state share the log, so neverCalled is checked against every request made in
    // that state so far.
    if (!neverCalled.isEmpty()) {
        QVERIFY2(!simLog().contains(neverCalled), qPrintable(simLog()));
    }
}

// Each scope starts with no library at all, so a chosen build can be copied in while the service
// runs.
void TestReaders::libraryLoading()
{
    const QByteArray oc = "oneCard";
    {
        // Korvane starts without any reader library and says which one is missing.
        auto korvane = start(0);
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        // The reply carries a backslash-r, backslash-n escape, so the C++ text doubles each
        // backslash.
        QCOMPARE(client.request(request(oc, "getICId")), failed(oc, "getICId", "加载dcrf32.dll失败！\\r\\n错误码：0"));
        // Installed while Korvane runs: the next request finds it.
        QVERIFY(installLib(korvane->folder().path(), Dcrf32));
        QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    }
    {
        auto korvane = start(0);
        QVERIFY(korvane);
        // The nobeep build lacks dc_beep, and the message names the missing function.
        QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("nobeep")));
        ServiceClient& client = *m_client;
        QCOMPARE(client.request(request(oc, "isQXCard")),
            failed(oc, "isQXCard", "加载dcrf32.dll中的函数失败！\\r\\n错误提示：找不到函数dc_beep"));
        QVERIFY(korvane->process().state() == QProcess::Running);
    }
    {
        // dc_halt is never called: a library without it serves.
        auto korvane = start(0);
        QVERIFY(korvane);
        // A build without dc_halt still serves isQXCard, so the service does not need that
        // function.
        QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("nohalt")));
        ServiceClient& client = *m_client;
        QCOMPARE(client.request(request(oc, "isQXCard")), ok(oc, "isQXCard", ",\"QXCard\":true"));
    }
}

// A library on the system's library path serves; one in the program folder wins over it.
void TestReaders::librarySearch()
{
    // The simulator and a card with serial 7 go into this folder, and nothing goes into the
    // program folder.
    QTemporaryDir system;
    QVERIFY(system.isValid());
    QVERIFY(installLib(system.path(), Dcrf32));
    QVERIFY(simcard::writeImage(system.filePath(QStringLiteral("card.bin")).toStdString(), simcard::blankCard(7)));
    // LD_LIBRARY_PATH lets the dynamic loader find the library in that folder. READERSIM_DIR names
    // the same folder, where card 7 lies, so the answer 7 shows which copy ran.
    const QStringList environment {
        QStringLiteral("LD_LIBRARY_PATH=") + system.path(), QStringLiteral("READERSIM_DIR=") + system.path()};
    const QByteArray oc = "oneCard";
    {
        auto korvane = start(0, {}, false, environment);
        QVERIFY(korvane);
        QCOMPARE(m_client->request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"7\""));
    }
    {
        auto korvane = start(0, {}, false, environment);
        QVERIFY(korvane);
        // The program folder's nobeep copy is found first, so its missing-function error comes
        // back instead of serial 7.
        QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("nobeep")));
        QCOMPARE(m_client->request(request(oc, "getICId")),
            failed(oc, "getICId", "加载dcrf32.dll中的函数失败！\\r\\n错误提示：找不到函数dc_beep"));
    }
}

void TestReaders::statusLowBits_data()
{
    QTest::addColumn<QString>("variant");
    // An empty variant installs the plain simulator from the simulator folder itself.
    QTest::newRow("16-bit statuses") << QString();
    QTest::newRow("32-bit statuses with high bits set") << QStringLiteral("widestatus");
}

// Only the low 16 bits of a status count: a library that answers 32-bit values serves the same.
void TestReaders::statusLowBits()
{
    QFETCH(QString, variant);
    const QByteArray oc = "oneCard";
    // Started without libraries so the row's build can be copied in; the copy would not replace a
    // library already there.
    auto korvane = start(0);
    QVERIFY(korvane);
    QVERIFY(installLib(korvane->folder().path(), Dcrf32, variant));
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(oc, "beep")), ok(oc, "beep"));
    QCOMPARE(client.request(request(oc, "isQXCard")), ok(oc, "isQXCard", ",\"QXCard\":true"));
    QCOMPARE(client.request(request(oc, "setOneCardNum", "{\"oneCardNum\":\"QX2024001\"}")), ok(oc, "setOneCardNum"));
    QCOMPARE(block(62), QByteArray("09515832303234303031FFFFFFFFFFFF"));
    QCOMPARE(client.request(request(oc, "getOneCardNum")), ok(oc, "getOneCardNum", ",\"oneCardNum\":\"QX2024001\""));
    // Rewritten while the service runs: the next call makes dc_beep return 1, and the beep fails.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "dc_beep=1\n");
    QCOMPARE(client.request(request(oc, "beep")), failed(oc, "beep", "请确认读卡器已正确连接！"));
    // Without card.bin there is no card, so the service returns an empty ICId and refuses the
    // write.
    QVERIFY(QFile::remove(cardPath()));
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"\""));
    QCOMPARE(client.request(request(oc, "setOneCardNum", "{\"oneCardNum\":\"A\"}")),
        failed(oc, "setOneCardNum", "写入失败，请确认卡片正确放置！"));
}

void TestReaders::requestChecks_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logged"); ///< a call the simulator's log must hold afterwards
    const QByteArray oc = "oneCard";
    // Without a valid action, the resultObject has no action key.
    const QByteArray noAction = "{\"result\":false,\"code\":500,\"message\":\"参数[action]不能为空！\","
                                "\"resultObject\":{\"actionType\":\"oneCard\",\"requestId\":\"1\"}}";
    const QByteArray icId = ",\"ICId\":\"3735928559\"";

    // A missing action key and an empty action get the same reply.
    QTest::newRow("action missing") << request(oc, QByteArray()) << noAction << QString();
    QTest::newRow("action empty") << request(oc, "") << noAction << QString();
    QTest::newRow("param missing")
        << request(oc, "setOneCardNum")
        << QByteArray("{\"result\":false,\"code\":500,\"message\":\"获取参数异常：参数[param]不存在\","
                      "\"resultObject\":{\"actionType\":\"oneCard\",\"requestId\":\"1\"}}")
        << QString();
    QTest::newRow("param not an object")
        << request(oc, "setHeadOffice", "[1]")
        << QByteArray("{\"result\":false,\"code\":500,\"message\":\"获取参数异常：参数[param]不是JSON对象\","
                      "\"resultObject\":{\"actionType\":\"oneCard\",\"requestId\":\"1\"}}")
        << QString();
    QTest::newRow("param key missing") << request(oc, "setOneCardNum", "{}")
                                       << failed(oc, "setOneCardNum", "参数[oneCardNum]不存在") << QString();
    // A bankID that does not convert reads as 0: no slot, and sector 0 for the blank-card test.
    QTest::newRow("bankID not a number, slot") << request(oc, "getBankCardInfo", "{\"bankID\":\"two\"}")
                                               << failed(oc, "getBankCardInfo", "未获取到银行卡信息！") << QString();
    // bankID "x" reads as 0 and is used as sector 0, whose key load the log must show.
    QTest::newRow("bankID not a number, sector")
        << request(oc, "isNullCard", "{\"bankID\":\"x\",\"bankNumberList\":\"\"}")
        << ok(oc, "isNullCard", ",\"result\":0") << QStringLiteral("dc_load_key_hex(1, 0, 0, \"760985207690\") = 0");
    QTest::newRow("date out of range") << request(oc, "setTollDate", "{\"tollDate\":\"2024-13-01\"}")
                                       << failed(oc, "setTollDate", "'2024-13-01' is not a valid date and time")
                                       << QString();
    // Case is ignored; the reply echoes the action as sent.
    QTest::newRow("capitals") << request("ONECARD", "GETICID") << ok("ONECARD", "GETICID", icId) << QString();
    // The id is passed already escaped, and the reply must carry it escaped the same way.
    QTest::newRow("requestId with a quote")
        << request(oc, "getICId", {}, "a\\\"b") << ok(oc, "getICId", icId, "a\\\"b") << QString();
}

// All rows share one Korvane under one key.
void TestReaders::requestChecks()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);
    QVERIFY(startShared(QStringLiteral("requestChecks"), Dcrf32));
    QCOMPARE(m_client->request(request), reply);
    if (!logged.isEmpty()) {
        QVERIFY2(simLog().contains(logged), qPrintable(simLog()));
    }
}

// Sub-commands outside the action's table get no reply, and the connection keeps serving.
void TestReaders::subCommandsOutsideTheTable()
{
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    const QByteArray oc = "oneCard";
    // Each request crosses tables: getAll and beep belong to other action types, and unknown
    // belongs to none.
    QVERIFY(client.hasNoReply(request(oc, "getAll")));
    QVERIFY(client.hasNoReply(request("localInfo", "beep")));
    QVERIFY(client.hasNoReply(request("qxIdCard", "getICId")));
    QVERIFY(client.hasNoReply(request(oc, "unknown")));
    // The connection still answers a valid request afterwards.
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
}

// Two connections write and read their own bank slots in the same rounds, and each must see only
// its own data.
void TestReaders::connectionsTakeTurns()
{
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient first;
    ServiceClient second;
    QVERIFY(first.open(korvane->url()));
    QVERIFY(second.open(korvane->url()));
    // Round r writes account 6222000 + r, name Nr, an identity number ending in 10 + r and phone
    // 1380000 + r. Rounds stay below 90, so 10 + r keeps two digits and the identity number keeps
    // 18 characters.
    auto write = [](int slot, int round) -> QByteArray {
        return request("oneCard",
            "setBankCardInfo",
            "{\"bankID\":" + QByteArray::number(slot) + ",\"account\":\"" + QByteArray::number(6222000 + round)
                + "\",\"name\":\"N" + QByteArray::number(round) + "\",\"IDCard\":\"1101051949123100"
                + QByteArray::number(10 + round) + "\",\"phone\":\"" + QByteArray::number(1380000 + round) + "\"}");
    };
    auto read = [](int slot) -> QByteArray {
        return request("oneCard", "getBankCardInfo", "{\"bankID\":" + QByteArray::number(slot) + "}");
    };
    auto values = [](int round) -> QByteArray {
        return ",\"account\":\"" + QByteArray::number(6222000 + round) + "\",\"name\":\"N" + QByteArray::number(round)
            + "\",\"IDCard\":\"1101051949123100" + QByteArray::number(10 + round) + "\",\"phone\":\""
            + QByteArray::number(1380000 + round) + "\"";
    };
    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        // Both connections queue a write and a read of their own slot before either waits, so
        // their requests interleave in the service.
        first.send(write(4, round));
        second.send(write(9, round + 50));
        first.send(read(4));
        second.send(read(9));
        // Each connection must get its replies in the order it sent them, and each read must see
        // the write its own connection sent just before.
        QCOMPARE(first.nextReply(), ok("oneCard", "setBankCardInfo"));
        QCOMPARE(second.nextReply(), ok("oneCard", "setBankCardInfo"));
        QCOMPARE(first.nextReply(), ok("oneCard", "getBankCardInfo", values(round)));
        QCOMPARE(second.nextReply(), ok("oneCard", "getBankCardInfo", values(round + 50)));
    }
    // After the last rounds, 11 and 61, slot 4 holds account 6222011 and name N11 behind the
    // length 07, and slot 9 holds 6222061 and phone 1380061 behind the count 07. Neither slot got
    // the other's data.
    QCOMPARE(block(4), QByteArray("006222011FFFFFFFFFFFFFFFFFFFFFFF"));
    QCOMPARE(block(28), QByteArray("074E3131FFFFFFFFFFFFFFFFFFFFFFFF"));
    QCOMPARE(block(9), QByteArray("006222061FFFFFFFFFFFFFFFFFFFFFFF"));
    QCOMPARE(block(50), QByteArray("071380061FFFFFFFFFFFFFFFFFFFFFFF"));
}

void TestReaders::machineInformation()
{
    // os_version sets the text that the version library returns.
    auto korvane = start(OsVersion, "os_version=测试系统 1.0\n");
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    const QByteArray li = "localInfo";
    const QString host = QSysInfo::machineHostName();
    QString firstIp = QStringLiteral("0.0.0.0");
    QString list;
    for (const QHostAddress& address : QHostInfo::fromName(host).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            if (list.isEmpty()) {
                // getLocalIP is expected to give only the first IPv4 address, followed by one
                // space.
                firstIp = address.toString() + u' ';
            }
            // Every address is followed by |, the last one included.
            list += address.toString() + u'|';
        }
    }
    QCOMPARE(client.request(request(li, "getComputerName")),
        ok(li, "getComputerName", ",\"computerName\":\"" + host.toUtf8() + "\""));
    QCOMPARE(
        client.request(request(li, "getLocalIP")), ok(li, "getLocalIP", ",\"localIP\":\"" + firstIp.toUtf8() + "\""));
    QCOMPARE(client.request(request(li, "getLocalIPList")),
        ok(li, "getLocalIPList", ",\"localIPList\":\"" + list.toUtf8() + "\""));
    QCOMPARE(client.request(request(li, "getOSVersion")), ok(li, "getOSVersion", ",\"OSVersion\":\"测试系统 1.0\""));
}

// Three services in turn, each pointed at a different address page through the environment.
void TestReaders::wanAddress()
{
    // One page holds the address inside an h2 element, the other as bare body text, which yields
    // an empty address.
    PageServer page("<html><body><h1>Your address</h1><h2>203.0.113.7</h2><h2>x</h2></body></html>");
    PageServer bare("<html><body>203.0.113.7</body></html>");
    // A URL on the port freePort() returns, used as a page that cannot be fetched.
    const QString down = QStringLiteral("http://127.0.0.1:%1/ip").arg(freePort());
    const QByteArray li = "localInfo";
    {
        // KORVANE_WANIP_URL points the service's address lookup at the local page.
        auto korvane = start(OsVersion, {}, false, {QStringLiteral("KORVANE_WANIP_URL=") + page.url()});
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        QCOMPARE(client.request(request(li, "getWanIp")), ok(li, "getWanIp", ",\"wanIp\":\"203.0.113.7\""));
        const QByteArray all = client.request(request(li, "getAll"));
        QVERIFY2(all.contains(",\"wanIp\":\"203.0.113.7\",\"OSVersion\":\"Simulated Linux 1.0\"}}"), all.constData());
        // chopped(2) drops the closing }} of the built reply, leaving a prefix that the real reply
        // continues with the computer name and the other keys.
        QVERIFY2(all.startsWith(ok(li, "getAll", ",\"computerName\":").chopped(2)), all.constData());
    }
    {
        // Even without the version library, getWanIp still answers on its own.
        auto korvane = start(0, {}, false, {QStringLiteral("KORVANE_WANIP_URL=") + bare.url()});
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        QCOMPARE(client.request(request(li, "getWanIp")), ok(li, "getWanIp", ",\"wanIp\":\"\""));
    }
    {
        auto korvane = start(OsVersion, {}, false, {QStringLiteral("KORVANE_WANIP_URL=") + down});
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        const QByteArray reply = client.request(request(li, "getWanIp"));
        QVERIFY2(reply.startsWith("{\"result\":false,\"code\":500,\"message\":\""), reply.constData());
        QVERIFY2(reply.endsWith("\",\"resultObject\":{\"actionType\":\"localInfo\",\"action\":\"getWanIp\","
                                "\"requestId\":\"1\"}}"),
            reply.constData());
        // The message text is left open, but it must not be empty.
        QVERIFY2(!reply.contains("\"message\":\"\""), reply.constData());
        // getAll fails as a whole.
        const QByteArray all = client.request(request(li, "getAll"));
        QVERIFY2(all.startsWith("{\"result\":false,\"code\":500,"), all.constData());
        // A failed getAll gives no partial values.
        QVERIFY2(!all.contains("computerName"), all.constData());
    }
}

void TestReaders::versionLibrary()
{
    const QByteArray li = "localInfo";
    PageServer page("<h2>198.51.100.1</h2>");
    // No version library, but a working address page, so only the version library can fail.
    auto korvane = start(0, {}, false, {QStringLiteral("KORVANE_WANIP_URL=") + page.url()});
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(li, "getOSVersion")), failed(li, "getOSVersion", "加载OSVersion.dll失败！"));
    // getAll needs the version library, so it fails with the same message although the address
    // page answers.
    QCOMPARE(client.request(request(li, "getAll")), failed(li, "getAll", "加载OSVersion.dll失败！"));
    QVERIFY(installLib(korvane->folder().path(), OsVersion, QStringLiteral("noexport")));
    QCOMPARE(client.request(request(li, "getOSVersion")), failed(li, "getOSVersion", "加载OSVersion.dll中函数失败！"));
    // Removed first, because copying would not replace the noexport build.
    QVERIFY(QFile::remove(korvane->folder().filePath(QStringLiteral("libOSVersion.so"))));
    QVERIFY(installLib(korvane->folder().path(), OsVersion));
    // os_version_null makes the library give no text, which the service answers as an empty
    // string.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "os_version_null=1\n");
    QCOMPARE(client.request(request(li, "getOSVersion")), ok(li, "getOSVersion", ",\"OSVersion\":\"\""));
}

// Reads through the first family with every library installed, then rewrites the simulator's
// settings to walk through its failures.
void TestReaders::identityCardFirstFamily()
{
    const QByteArray qx = "qxIdCard";
    auto korvane = start(AllLibs);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    // The first family's SAM id as the simulator gives it by default.
    QCOMPARE(client.request(request(qx, "getDeviceID")), ok(qx, "getDeviceID", ",\"deviceID\":\"234567890\""));
    const QByteArray fields = "\"Name\":\"张三\",\"Sex\":\"男\",\"Nation\":\"汉\",\"Born\":\"19900101\","
                              "\"Address\":\"北京市朝阳区建国路1号\",\"IDCardNo\":\"110105199001011234\","
                              "\"GrantDept\":\"北京市公安局朝阳分局\",\"UserLife\":\"20200101-20400101\"";
    QCOMPARE(client.request(request(qx, "getIDCardTextInfo")),
        ok(qx, "getIDCardTextInfo", ",\"idCardTextInfo\":{\"Result\":true,\"Msg\":\"\"," + fields + "}"));
    const QString photo = korvane->folder().filePath(QStringLiteral("zp.bmp"));
    // Removed so the log afterwards holds only getIDCardInfo's calls.
    QVERIFY(QFile::remove(korvane->folder().filePath(QStringLiteral("readersim.log"))));
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx,
            "getIDCardInfo",
            ",\"idCardInfo\":{\"Result\":true,\"Msg\":\"\"," + fields + ",\"PhotoInfo\":\"" + photo.toUtf8() + "\"}"));
    QFile bmp(photo);
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    // BMP files start with the bytes BM.
    QVERIFY(bmp.readAll().startsWith("BM"));
    QCOMPARE(simLog(),
        QStringLiteral(
            "Syn_FindReader() = 1001\nSyn_OpenPort(1001) = 0\n"
            "Syn_SetSexType(1) = 0\nSyn_SetNationType(1) = 0\nSyn_SetBornType(1) = 0\nSyn_SetUserLifeBType(2) = 0\n"
            "Syn_SetUserLifeEType(2, 0) = 0\nSyn_SetPhotoPath(1, NULL) = 0\nSyn_SetPhotoType(0) = 0\n"
            "Syn_SetPhotoName(0) = 0\nSyn_StartFindIDCard(1001, 0) = 159\nSyn_SelectIDCard(1001, 0) = 144\n"
            "Syn_ReadMsg(1001, 0) = 0\nSyn_ClosePort(1001) = 0\n"));
    // A reading through the first family saves no family.
    QCOMPARE(savedBrand(), QStringLiteral("none"));

    // Failed readings still answer 200, with the reason in the object.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_read=128\n");
    // syn_read sets the value that Syn_ReadMsg returns, and 128 and 77 get different texts.
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx, "getIDCardInfo", ",\"idCardInfo\":{\"Result\":false,\"Msg\":\"寻找居民身份证失败！\"}"));
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_read=77\n");
    QCOMPARE(client.request(request(qx, "getIDCardTextInfo")),
        ok(qx, "getIDCardTextInfo", ",\"idCardTextInfo\":{\"Result\":false,\"Msg\":\"未知的返回结果！\"}"));
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_port=0\n");
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx, "getIDCardInfo", ",\"idCardInfo\":{\"Result\":false,\"Msg\":\"没有找到读卡器！\"}"));
    // A refused format stops the settings at once; the opened port is closed.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_format=1\n");
    // Removing the log, unchecked, starts it afresh for the exact comparison below.
    QFile::remove(korvane->folder().filePath(QStringLiteral("readersim.log")));
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx, "getIDCardInfo", ",\"idCardInfo\":{\"Result\":false,\"Msg\":\"设置返回数据格式失败！\"}"));
    QCOMPARE(simLog(),
        QStringLiteral(
            "Syn_FindReader() = 1001\nSyn_OpenPort(1001) = 0\nSyn_SetSexType(1) = 1\nSyn_ClosePort(1001) = 0\n"));
    // A port that does not open: its status text, and the port is not closed.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_open=1\n");
    QFile::remove(korvane->folder().filePath(QStringLiteral("readersim.log")));
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx,
            "getIDCardInfo",
            ",\"idCardInfo\":{\"Result\":false,\"Msg\":\"端口打开失败/端口尚未打开/端口号不合法！\"}"));
    // Only the search and the failed open are called: no format settings and no close.
    QCOMPARE(simLog(), QStringLiteral("Syn_FindReader() = 1001\nSyn_OpenPort(1001) = 1\n"));
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_samid=123456\n");
    // The device ID is read from the library on each request.
    QCOMPARE(client.request(request(qx, "getDeviceID")), ok(qx, "getDeviceID", ",\"deviceID\":\"123456\""));
}

// Reads through the second family, whose reader is the only one that answers, then walks through
// its photo and reading failures.
void TestReaders::identityCardSecondFamily()
{
    const QByteArray qx = "qxIdCard";
    // Only a reader of the second family answers: its device ID is found and its family kept.
    auto korvane = start(AllLibs, "syn_port=0\n");
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    // syn_port=0 leaves the first family without a reader, so the search moves on to the second.
    QCOMPARE(client.request(request(qx, "getDeviceID")), ok(qx, "getDeviceID", ",\"deviceID\":\"SR0123456789ABCD\""));
    QCOMPARE(savedBrand(), QStringLiteral("1"));
    // The family is saved without losing the file's other settings.
    QCOMPARE(TIniFile(korvane->folder().filePath(QStringLiteral("Config.ini")))
                 .readInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), 0),
        int(korvane->port()));

    const QByteArray info = client.request(request(qx, "getIDCardInfo"));
    const QByteArray fields = "\"Name\":\"张三\",\"Sex\":\"男\",\"Nation\":\"汉\",\"Born\":\"19900101\","
                              "\"Address\":\"北京市朝阳区建国路1号\",\"IDCardNo\":\"110105199001011234\","
                              "\"GrantDept\":\"北京市公安局朝阳分局\",\"UserLife\":\"20200101-20400101\"";
    // The built reply ends the path at /sr, and chopped(2) drops the closing }}. The photo's file
    // name after /sr varies, so only the start and the end are compared.
    const QByteArray head = ok(qx,
        "getIDCardInfo",
        ",\"idCardInfo\":{\"Result\":true,\"Msg\":\"\"," + fields + ",\"PhotoInfo\":\""
            + korvane->folder().path().toUtf8() + "/sr")
                                .chopped(2);
    QVERIFY2(info.startsWith(head) && info.endsWith(".bmp\"}}}"), info.constData());
    // 13 is the length of "PhotoInfo":" with its quotes and colon, so photoAt is the first
    // character of the path.
    const qsizetype photoAt = info.indexOf("\"PhotoInfo\":\"") + 13;
    const QString photo = QString::fromUtf8(info.mid(photoAt, info.indexOf('"', photoAt) - photoAt));
    QVERIFY2(
        photo.startsWith(korvane->folder().path() + QStringLiteral("/sr")) && photo.endsWith(QStringLiteral(".bmp")),
        qPrintable(photo));
    QVERIFY(QFileInfo::exists(photo));
    // The simulator logs the second family's read with argument 15 and the decoding of a .wlt
    // file.
    QVERIFY(simLog().contains(QStringLiteral("readCard(15) = 0")));
    QVERIFY(simLog().contains(QStringLiteral(".wlt\", 2) = 1")));
    QCOMPARE(client.request(request(qx, "getIDCardTextInfo")),
        ok(qx, "getIDCardTextInfo", ",\"idCardTextInfo\":{\"Result\":true,\"Msg\":\"\"," + fields + "}"));

    // A photo that cannot be decoded leaves the path empty.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_port=0\nwlt_result=0\n");
    // syn_port=0 is repeated because the conf is replaced as a whole; wlt_result=0 makes decoding
    // fail, yet the reading succeeds with an empty photo path.
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx, "getIDCardInfo", ",\"idCardInfo\":{\"Result\":true,\"Msg\":\"\"," + fields + ",\"PhotoInfo\":\"\"}"));
    // The second family's failure text starts with its number, followed by the reason.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_port=0\nsr_read=-1\n");
    QCOMPARE(client.request(request(qx, "getIDCardInfo")),
        ok(qx, "getIDCardInfo", ",\"idCardInfo\":{\"Result\":false,\"Msg\":\"-1 没有找到阅读器\"}"));
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "syn_port=0\nsr_read=-20\n");
    QCOMPARE(client.request(request(qx, "getIDCardTextInfo")),
        ok(qx, "getIDCardTextInfo", ",\"idCardTextInfo\":{\"Result\":false,\"Msg\":\"-20 未知状态\"}"));
}

// Three scopes, each with a different set of libraries and a different saved family at the start.
void TestReaders::identityCardSearch()
{
    const QByteArray qx = "qxIdCard";
    {
        // No reader of either family, family 1 saved: the search ends on the saved family.
        auto korvane =
            start(AllLibs, "syn_port=0\nsr_device_status=-1\n", false, {}, "[UseDeviceBrand]\r\nIDCard=1\r\n");
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        // extraConfig put family 1 into Config.ini before the start, and the conf took away both
        // families' readers, so the device ID is empty.
        QCOMPARE(client.request(request(qx, "getDeviceID")), ok(qx, "getDeviceID", ",\"deviceID\":\"\""));
        QCOMPARE(savedBrand(), QStringLiteral("1"));
        QVERIFY(simLog().contains(QStringLiteral("Syn_FindReader() = 0\ngetDeviceInfo() = -1")));
    }
    {
        // The first family's library is missing: its load error, and the saved family stays.
        auto korvane = start(Sr | Wlt, {}, false, {}, "[UseDeviceBrand]\r\nIDCard=1\r\n");
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        // Only the second family's libraries are installed, yet the first family is still tried
        // and its load error comes back.
        QCOMPARE(client.request(request(qx, "getDeviceID")),
            failed(qx, "getDeviceID", "加载SynIDCardAPI.dll失败！\\r\\n错误码：0"));
        QCOMPARE(savedBrand(), QStringLiteral("1"));
        // A library without one of the functions: the function-loading message, and the saved family stays.
        QVERIFY(installLib(korvane->folder().path(), Syn, QStringLiteral("nosamid")));
        // The nosamid build lacks Syn_GetSAMIDToStr, the function named in the message.
        QCOMPARE(client.request(request(qx, "getDeviceID")),
            failed(qx, "getDeviceID", "加载SynIDCardAPI.dll中的函数失败！\\r\\n错误提示：找不到函数Syn_GetSAMIDToStr"));
        QCOMPARE(savedBrand(), QStringLiteral("1"));
        // Family 1 still reads.
        const QByteArray reply = client.request(request(qx, "getIDCardTextInfo"));
        QVERIFY2(reply.contains("\"idCardTextInfo\":{\"Result\":true"), reply.constData());
    }
    {
        // The second family's libraries are missing at the start: Korvane runs, answers their load error
        // and keeps the saved family; installed later, they are found.
        auto korvane = start(Syn, "syn_port=0\n", false);
        QVERIFY(korvane);
        ServiceClient& client = *m_client;
        // Only the first family's library is installed, and its reader is gone.
        QCOMPARE(client.request(request(qx, "getDeviceID")),
            failed(qx, "getDeviceID", "加载SRIDreadcard.dll失败！\\r\\n错误码：0"));
        // After the failed search the file holds 0.
        QCOMPARE(savedBrand(), QStringLiteral("0"));
        QVERIFY(installLib(korvane->folder().path(), Sr));
        // With SR installed, the search goes on to WltRS, which is still missing.
        QCOMPARE(client.request(request(qx, "getDeviceID")),
            failed(qx, "getDeviceID", "加载WltRS.dll失败！\\r\\n错误码：0"));
        QVERIFY(installLib(korvane->folder().path(), Wlt));
        QCOMPARE(
            client.request(request(qx, "getDeviceID")), ok(qx, "getDeviceID", ",\"deviceID\":\"SR0123456789ABCD\""));
        // Once found, family 1 is saved.
        QCOMPARE(savedBrand(), QStringLiteral("1"));
    }
}

// A device search switches the family while it runs: a reading of another connection never sees the switch.
void TestReaders::identityCardTurns()
{
    const QByteArray qx = "qxIdCard";
    // Only family 1 has a reader, so a reading made under the other family would not succeed;
    // every reply must be a success.
    auto korvane = start(AllLibs, "syn_port=0\n", false, {}, "[UseDeviceBrand]\r\nIDCard=1\r\n");
    QVERIFY(korvane);
    ServiceClient searching;
    ServiceClient reading;
    QVERIFY(searching.open(korvane->url()));
    QVERIFY(reading.open(korvane->url()));
    const QByteArray found = ok(qx, "getDeviceID", ",\"deviceID\":\"SR0123456789ABCD\"");
    const QByteArray read = "\"idCardTextInfo\":{\"Result\":true,";
    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        // Each connection sends two requests before reading, so searches and readings overlap in
        // the service.
        searching.send(request(qx, "getDeviceID"));
        reading.send(request(qx, "getIDCardTextInfo"));
        searching.send(request(qx, "getDeviceID"));
        reading.send(request(qx, "getIDCardTextInfo"));
        // Two replies per connection each round, read in turn.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(searching.nextReply(), found);
            const QByteArray reply = reading.nextReply();
            QVERIFY2(reply.contains(read), reply.constData());
        }
    }
    // The searches found family 1 each time, so it stays saved.
    QCOMPARE(savedBrand(), QStringLiteral("1"));
}

// A library that aborts the process costs its request only: the reply names the library and the signal,
// Korvane serves on and the next request gets a fresh module, which holds nothing of Korvane's but its pipe.
void TestReaders::driverCrashes()
{
    const QByteArray oc = "oneCard";
    auto korvane = start(0);
    QVERIFY(korvane);
    // The abort build aborts in dc_beep only, and other calls work, as the first getICId shows.
    QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("abort")));
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    // The first request started exactly one module.
    const QList<qint64> first = readerModules(*korvane);
    QCOMPARE(first.size(), 1);
    QDir fds(QStringLiteral("/proc/%1/fd").arg(first.first()));
    QStringList descriptors;
    // QDir::System is needed because /proc fd entries are symbolic links whose targets, such as
    // socket:[n], are not real paths. Sorting by name lists 0 to 3 in order while fewer than ten
    // are open.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // Keeps only the target's last part: /dev/null becomes null, while socket:[...] has no
        // slash and stays whole.
        descriptors.append(fd + u'=' + QFileInfo(fds.filePath(fd)).symLinkTarget().section(u'/', -1));
    }
    // The pipe has a descriptor of its own; standard input gives a library nothing of it.
    QCOMPARE(descriptors.size(), 4);
    QCOMPARE(descriptors.mid(0, 3),
        QStringList({QStringLiteral("0=null"), QStringLiteral("1=null"), QStringLiteral("2=null")}));
    QVERIFY2(descriptors.at(3).startsWith(QStringLiteral("3=socket:[")), qPrintable(descriptors.join(u' ')));

    // The reply names the library and SIGABRT instead of dropping the connection.
    QCOMPARE(
        client.request(request(oc, "beep")), failed(oc, "beep", "读卡模块在调用dcrf32.dll时意外停止（信号SIGABRT）"));
    QVERIFY(simLog().contains(QStringLiteral("dc_beep(1, 10) aborts")));
    QCOMPARE(korvane->process().state(), QProcess::Running);
    // getBatchInterval shows that the service still answers other actions.
    QVERIFY(client.request(request("getBatchInterval", {})).startsWith("{\"result\":true,"));
    // The module that stopped was reaped before the reply: no zombie is left.
    QCOMPARE(readerModules(*korvane), QList<qint64>());
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    const QList<qint64> second = readerModules(*korvane);
    QCOMPARE(second.size(), 1);
    // A new process id shows that the crashed module was not reused.
    QVERIFY(second.first() != first.first());
    // Another page's reader request after the crash.
    ServiceClient other;
    QVERIFY(other.open(korvane->url()));
    // The abort build is still installed, so another page's beep crashes a module again, and the
    // request after it still gets a working one.
    QCOMPARE(
        other.request(request(oc, "beep")), failed(oc, "beep", "读卡模块在调用dcrf32.dll时意外停止（信号SIGABRT）"));
    QCOMPARE(other.request(request(oc, "isQXCard")), ok(oc, "isQXCard", ",\"QXCard\":true"));
}

// Two rows swap the roles of the two readers: one hangs, and the other must keep answering at
// once.
void TestReaders::driverHangs_data()
{
    QTest::addColumn<unsigned>("lib"); ///< the library whose hostile build hangs
    QTest::addColumn<QByteArray>("hanging"); ///< a request that calls into it
    QTest::addColumn<QString>("sleeps"); ///< the simulator's log line once the call sleeps
    QTest::addColumn<QByteArray>("timedOut"); ///< its reply
    QTest::addColumn<QByteArray>("queued"); ///< a request of the same reader that does not hang
    QTest::addColumn<QByteArray>("answer"); ///< its reply, from a fresh module
    QTest::addColumn<QByteArray>("unhung"); ///< the settings that end the sleeping
    QTest::addColumn<QByteArray>("other"); ///< a request of another reader, answered at once
    QTest::addColumn<QByteArray>("otherAnswer");
    const QByteArray oc = "oneCard";
    const QByteArray qx = "qxIdCard";

    // The membership card hangs in dc_card while the identity card reader answers at once.
    QTest::newRow("membership card") << unsigned(Dcrf32) << request(oc, "getICId")
                                     << QStringLiteral("dc_card(1, 1) sleeps")
                                     << failed(oc,
                                            "getICId",
                                            "读卡器没有响应：调用dcrf32.dll超过8秒未返回，读卡模块已结束")
                                     << request(oc, "beep") << ok(oc, "beep") << QByteArray("dc_card_sleep=0\n")
                                     << request(qx, "getDeviceID")
                                     << ok(qx, "getDeviceID", ",\"deviceID\":\"234567890\"");
    QTest::newRow("identity card") << unsigned(Syn) << request(qx, "getIDCardTextInfo")
                                   << QStringLiteral("Syn_ReadMsg(1001, 0) sleeps")
                                   << failed(qx,
                                          "getIDCardTextInfo",
                                          "读卡器没有响应：调用SynIDCardAPI.dll超过8秒未返回，读卡模块已结束")
                                   << request(qx, "getDeviceID") << ok(qx, "getDeviceID", ",\"deviceID\":\"234567890\"")
                                   << QByteArray("syn_read_sleep=0\n") << request(oc, "getICId")
                                   << ok(oc, "getICId", ",\"ICId\":\"3735928559\"");
}

// A library call that never returns: other pages are served meanwhile (other actions and the other readers
// at once, requests of the same reader after it), the call is cut at the limit, and the requests queued
// behind it go on with a fresh module.
void TestReaders::driverHangs()
{
    QFETCH(unsigned, lib);
    QFETCH(QByteArray, hanging);
    QFETCH(QString, sleeps);
    QFETCH(QByteArray, timedOut);
    QFETCH(QByteArray, queued);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, unhung);
    QFETCH(QByteArray, other);
    QFETCH(QByteArray, otherAnswer);
    constexpr int limitMs = 8000;
    // Every reader library except the hanging one is installed normally. For Dcrf32, 3 & ~1 = 2
    // installs only the identity library, and the hang build of dcrf32 is copied in next.
    auto korvane =
        start((Dcrf32 | Syn) & ~lib, {}, true, {QStringLiteral("KORVANE_READER_TIMEOUT_MS=%1").arg(limitMs)});
    QVERIFY(korvane);
    QVERIFY(installLib(korvane->folder().path(), Lib(lib), QStringLiteral("hang")));
    ServiceClient& hangingPage = *m_client;
    QElapsedTimer sinceHang;
    sinceHang.start();
    hangingPage.send(hanging);
    // The hanging call must be asleep, within half the limit, before the other pages open.
    QTRY_VERIFY_WITH_TIMEOUT(simLog().contains(sleeps), limitMs / 2);

    // More requests of the same reader than the service has workers wait behind it, each on a page of its own.
    std::vector<std::unique_ptr<ServiceClient>> queuedPages;
    // With an ideal thread count of 8 this makes 20 queued pages.
    for (int i = 0; i < 2 * QThread::idealThreadCount() + 4; ++i) {
        queuedPages.push_back(std::make_unique<ServiceClient>());
        QVERIFY(queuedPages.back()->open(korvane->url()));
        queuedPages.back()->send(queued);
    }
    ServiceClient otherPage;
    QVERIFY(otherPage.open(korvane->url()));
    QElapsedTimer answered;
    answered.start();
    // getPrinters runs on a worker of the service, as the reader requests do.
    QVERIFY(otherPage.request(request("getPrinters", {})).startsWith("{\"result\":true,"));
    // A reply within 3 seconds shows that the waiting pages have not tied up the service.
    QVERIFY2(answered.elapsed() < 3000, qPrintable(QString::number(answered.elapsed())));
    QCOMPARE(otherPage.request(other), otherAnswer);
    // All of this finished before the hanging call reached its limit.
    QVERIFY2(sinceHang.elapsed() < limitMs, qPrintable(QString::number(sinceHang.elapsed())));

    // The hanging page's reply comes only when the limit cuts the call.
    QCOMPARE(hangingPage.nextReply(), timedOut);
    QVERIFY(sinceHang.elapsed() >= limitMs);
    for (const auto& page : queuedPages) {
        // Each queued request then gets its normal answer.
        QCOMPARE(page->nextReply(), answer);
    }
    // The hung module was killed and reaped; one module per kind of reader runs.
    const QList<qint64> modules = readerModules(*korvane);
    // Two modules: the hang build's fresh one and the other reader's.
    QCOMPARE(modules.size(), 2);
    for (const qint64 module : modules) {
        // readerModules would still list a zombie, so each listed module must be alive.
        QVERIFY(processState(module) != 'Z');
    }
    // Ending the sleep lets the same request succeed again on this page.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), unhung);
    const QByteArray again = hangingPage.request(hanging);
    QVERIFY2(again.startsWith("{\"result\":true,"), again.constData());
}

// Killed in the middle of a call that hangs, Korvane leaves no module behind: it sees its pipe close.
void TestReaders::moduleEndsWithKorvane()
{
    auto korvane = start(0);
    QVERIFY(korvane);
    QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("hang")));
    m_client->send(request("oneCard", "getICId"));
    // Waits until the module sleeps inside the library before the service is killed.
    QTRY_VERIFY_WITH_TIMEOUT(simLog().contains(QStringLiteral("dc_card(1, 1) sleeps")), 10000);
    const QList<qint64> modules = readerModules(*korvane);
    QCOMPARE(modules.size(), 1);
    // SIGKILL, so the service runs none of its own cleanup.
    korvane->process().kill();
    QVERIFY(korvane->process().waitForFinished(10000));
    // Gone, or an orphan's zombie left to the system's first process to reap.
    QTRY_VERIFY_WITH_TIMEOUT(processState(modules.first()) == 0 || processState(modules.first()) == 'Z', 10000);
}

// Each row sets what the pipe build writes and the single reply its request must get.
void TestReaders::hostileAnswers_data()
{
    QTest::addColumn<QByteArray>("conf"); ///< what the library writes into the module's pipe
    QTest::addColumn<QByteArray>("reply"); ///< the one reply its request gets
    const QByteArray li = "localInfo";
    // The reply for a module whose answer cannot be parsed.
    const QByteArray garbled =
        failed(li, "getOSVersion", "读卡模块在调用OSVersion.dll时返回了无法识别的数据，读卡模块已结束");
    // Deep nesting must be rejected as garbled data, with and without a smaller nesting setting.
    QTest::newRow("lists nested 100,000 deep") << QByteArray("os_hostile=nest\n") << garbled;
    QTest::newRow("lists nested within the frame cap") << QByteArray("os_hostile=nest\nos_nesting=20000\n") << garbled;
    // A correct answer followed by an extra result: the answer stands.
    QTest::newRow("a stray result after the answer")
        << QByteArray("os_hostile=stray\n") << ok(li, "getOSVersion", ",\"OSVersion\":\"Simulated Linux 1.0\"");
}

// A library writes into the module's own pipe: its request gets one reply, Korvane serves on, the module that
// wrote out of turn is ended, and what it wrote never answers a later call.
void TestReaders::hostileAnswers()
{
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, reply);
    const QByteArray li = "localInfo";
    auto korvane = start(0, conf, false);
    QVERIFY(korvane);
    // The pipe build writes to the module's pipe as readersim.conf tells it.
    QVERIFY(installLib(korvane->folder().path(), OsVersion, QStringLiteral("pipe")));
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(li, "getOSVersion")), reply);
    QVERIFY(client.request(request("getBatchInterval", {})).startsWith("{\"result\":true,"));
    // The module is gone within 3 seconds in every row, the stray row included.
    QTRY_VERIFY_WITH_TIMEOUT(readerModules(*korvane).isEmpty(), 3000);
    QCOMPARE(korvane->process().state(), QProcess::Running);
    // A well-behaved configuration for the next module.
    korvane->folder().writeFile(QStringLiteral("readersim.conf"), "os_hostile=none\nos_version=V2\n");
    QCOMPARE(client.request(request(li, "getOSVersion")), ok(li, "getOSVersion", ",\"OSVersion\":\"V2\""));
    // A second call must also get V2, so nothing left from the hostile writes answers it.
    QCOMPARE(client.request(request(li, "getOSVersion")), ok(li, "getOSVersion", ",\"OSVersion\":\"V2\""));
}

// A library that leaves processes behind (a forked copy that holds the module's pipe, a command started in
// the background) and then crashes: the crash is answered at once, and nothing of the module's is left.
void TestReaders::forkingLibrary()
{
    const QByteArray oc = "oneCard";
    auto korvane = start(0);
    QVERIFY(korvane);
    // The log shows that this build's dc_beep forks a copy and starts a background command before
    // it aborts.
    QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("fork")));
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    const QList<qint64> modules = readerModules(*korvane);
    QCOMPARE(modules.size(), 1);
    QElapsedTimer sinceBeep;
    sinceBeep.start();
    QCOMPARE(
        client.request(request(oc, "beep")), failed(oc, "beep", "读卡模块在调用dcrf32.dll时意外停止（信号SIGABRT）"));
    qInfo("a library that forked and then aborted was answered after %lld ms", sinceBeep.elapsed());
    // The crash reply must not wait for the leftover processes that still hold the pipe.
    QVERIFY2(sinceBeep.elapsed() < 3000, qPrintable(QString::number(sinceBeep.elapsed())));
    const QString log = simLog();
    // The ids that the library logged for its forked copy and its background command.
    const qint64 copy = numberAfter(log, QStringLiteral("dc_beep forked "));
    const qint64 command = numberAfter(log, QStringLiteral("dc_beep started "));
    QVERIFY2(copy > 0 && command > 0, qPrintable(log));
    // The module's id is used as a process group id, and every live member of that group must be
    // gone within a second.
    QTRY_COMPARE_WITH_TIMEOUT(groupMembers(modules.first()), QList<qint64>(), 1000);
    // Each of the three processes is gone or only a zombie.
    for (const qint64 pid : {modules.first(), copy, command}) {
        QVERIFY2(processState(pid) == 0 || processState(pid) == 'Z', qPrintable(QString::number(pid)));
    }
    // The module itself has been reaped as well.
    QCOMPARE(readerModules(*korvane), QList<qint64>());
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
}

// A module killed from outside while no call runs is reaped at once, not at the next request.
void TestReaders::moduleKilledBetweenCalls()
{
    const QByteArray oc = "oneCard";
    auto korvane = start(Dcrf32);
    QVERIFY(korvane);
    ServiceClient& client = *m_client;
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    const QList<qint64> modules = readerModules(*korvane);
    QCOMPARE(modules.size(), 1);
    QElapsedTimer sinceKill;
    sinceKill.start();
    // Killed from outside while idle, between two requests.
    QCOMPARE(::kill(pid_t(modules.first()), SIGKILL), 0);
    // Not even a zombie is left.
    QTRY_COMPARE_WITH_TIMEOUT(readerModules(*korvane), QList<qint64>(), 1000);
    qInfo("a module killed between calls was reaped within %lld ms", sinceKill.elapsed());
    // The next request starts a new module.
    QCOMPARE(client.request(request(oc, "getICId")), ok(oc, "getICId", ",\"ICId\":\"3735928559\""));
    const QList<qint64> fresh = readerModules(*korvane);
    QCOMPARE(fresh.size(), 1);
    QVERIFY(fresh.first() != modules.first());
}

// A thousand pages waiting for a reader that hangs wait in its queue, not in a thread each; other pages are
// served meanwhile, and the requests of pages that are gone are dropped, not run one after another.
void TestReaders::pagesWaitInQueue()
{
    constexpr int kPages = 1000;
    constexpr int limitMs = 20000;
    // A thousand sockets may need more descriptors than the soft limit allows, so it is raised to
    // the hard limit.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const QByteArray oc = "oneCard";
    auto korvane = start(0, {}, true, {QStringLiteral("KORVANE_READER_TIMEOUT_MS=%1").arg(limitMs)});
    QVERIFY(korvane);
    QVERIFY(installLib(korvane->folder().path(), Dcrf32, QStringLiteral("hang")));
    const qint64 pid = korvane->process().processId();
    ServiceClient& hangingPage = *m_client;
    // The baseline is taken after one request has already run on a worker.
    QVERIFY(hangingPage.request(request("getPrinters", {})).startsWith("{\"result\":true,"));
    const int before = threadCount(pid);
    hangingPage.send(request(oc, "getICId"));
    QTRY_VERIFY_WITH_TIMEOUT(simLog().contains(QStringLiteral("dc_card(1, 1) sleeps")), limitMs / 2);

    std::vector<std::unique_ptr<WaitingPage>> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(std::make_unique<WaitingPage>());
        // Each page sends getICId with an id of its own, p0 to p999.
        QVERIFY2(pages.back()->send(korvane->port(), request(oc, "getICId", {}, "p" + QByteArray::number(i))),
            qPrintable(QStringLiteral("page %1").arg(i)));
    }
    // One 30-second deadline covers all thousand upgrades.
    const QDeadlineTimer deadline(30000);
    for (auto& page : pages) {
        QVERIFY(page->upgraded(deadline));
    }
    // Samples the thread count every 20 ms for 2 seconds, about 100 readings, and keeps the
    // highest.
    int most = threadCount(pid);
    QElapsedTimer sampling;
    sampling.start();
    while (sampling.elapsed() < 2000) {
        most = qMax(most, threadCount(pid));
        QThread::msleep(20);
    }
    ServiceClient otherPage;
    QVERIFY(otherPage.open(korvane->url()));
    QElapsedTimer answered;
    answered.start();
    QVERIFY(otherPage.request(request("getPrinters", {})).startsWith("{\"result\":true,"));
    QVERIFY2(answered.elapsed() < 3000, qPrintable(QString::number(answered.elapsed())));
    most = qMax(most, threadCount(pid));
    qInfo("%d pages waiting for a hung reader: at most %d threads in Korvane (%d before)", kPages, most, before);
    // The allowance is twice the ideal thread count plus 8, e.g. 24 above the baseline with an
    // ideal count of 8; a thread per page would far exceed it.
    QVERIFY2(most <= before + 2 * QThread::idealThreadCount() + 8, qPrintable(QString::number(most)));

    // Destroying the pages resets all thousand connections while their requests still wait.
    pages.clear();
    // The hung call is cut after 20 seconds.
    QCOMPARE(
        hangingPage.nextReply(), failed(oc, "getICId", "读卡器没有响应：调用dcrf32.dll超过20秒未返回，读卡模块已结束"));
    // A request queued now comes after any of theirs still run: it is answered at once only when none is.
    QElapsedTimer lastServed;
    lastServed.start();
    QCOMPARE(otherPage.request(request(oc, "beep")), ok(oc, "beep"));
    QVERIFY2(lastServed.elapsed() < 5000, qPrintable(QString::number(lastServed.elapsed())));
    // dc_card slept only once, for the first request. A new module still runs the hang build, so
    // none of the thousand getICId requests ever reached it.
    QCOMPARE(simLog().count(QStringLiteral("dc_card(1, 1) sleeps")), 1);
}

// Generates the program's main(), which runs the test slots in declared order.
QTEST_MAIN(TestReaders)
#include "tst_readers.moc"
