// The real mwserver process driven over a raw socket, as a faulty client could drive it.
#include "MwTestServer.h"
#include "data/dataset/TClientDataSet.h"
#include "middleware/protocol/MwProtocol.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

/// A logged-in raw connection that sends requests and reads answers only when told to.
class RawClient
{
public:
    bool connectAndLogin(quint16 port)
    {
        m_socket.connectToHost(u"127.0.0.1"_s, port);
        QCborMap hello;
        if (!m_socket.waitForConnected(5000) || !readFrame(hello)) {
            return false;
        }
        QCborMap login;
        login[u"Type"_s] = u"Login"_s;
        login[u"UserId"_s] = u"K7"_s;
        login[u"UserNodeId"_s] = u"K7"_s;
        login[u"Digest"_s] =
            Mw::loginDigest(u"W9kr84705213"_s, u"Q3tp#4m8k^2_7hd11rzx90"_s, hello.value(u"Nonce"_s).toByteArray());
        m_socket.write(Mw::encodeFrame(login));
        QCborMap reply;
        return readFrame(reply) && reply.value(u"Success"_s).toBool();
    }

    /// Sends one remote query.
    void sendSql(qint64 id, const QString& sql)
    {
        QCborMap request;
        request[u"Id"_s] = id;
        request[u"ModuleType"_s] = Mw::ModuleDBAccessor;
        request[u"TargetDatabaseId"_s] = u"UpgradeInfo"_s;
        QCborMap params;
        params[u"SQL"_s] = sql;
        request[u"Params"_s] = params;
        m_socket.write(Mw::encodeFrame(request));
    }

    /// Asks whether a remote file exists and waits for the answer. @return false when none came.
    bool askFileExists(qint64 id)
    {
        QCborMap params;
        params[u"FileName"_s] = u"X:\\none.rmf"_s;
        QCborMap request = Mw::publicRequest(Mw::NameRemoteFiles, Mw::FnFileExists, params);
        request[u"Id"_s] = id;
        m_socket.write(Mw::encodeFrame(request));
        QCborMap reply;
        return readFrame(reply) && reply.value(u"Id"_s).toInteger() == id && reply.value(u"Success"_s).toBool();
    }

    /// Sends the first @p sent bytes of a frame that announces @p length bytes, and nothing more.
    void sendPartialFrame(quint32 length, qsizetype sent)
    {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian(length, head.data());
        m_socket.write(head + QByteArray(qMax<qsizetype>(0, sent - 4), '\xa0'));
        m_socket.waitForBytesWritten(5000);
    }

    void send(qint64 id, int function, const QCborMap& params)
    {
        QCborMap request;
        request[u"Id"_s] = id;
        request[u"ModuleType"_s] = Mw::ModuleFileTransfer;
        request[u"FunctionId"_s] = function;
        request[u"Params"_s] = params;
        m_socket.write(Mw::encodeFrame(request));
    }

    /// Waits up to 10 s for the next frame. @return false when none came.
    bool readFrame(QCborMap& frame)
    {
        while (!m_reader.next(frame)) {
            if (m_reader.hasError() || (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(10000))) {
                return false;
            }
            m_reader.feed(m_socket.readAll());
        }
        return true;
    }

    QTcpSocket& socket()
    {
        return m_socket;
    }

private:
    QTcpSocket m_socket;
    Mw::FrameReader m_reader {Mw::MaxReplyFrame};
};

int countOf(const QString& text, const QString& part)
{
    return int(text.count(part));
}

/// Starts @p server with a stall limit of @p stallMs in place of its 30 s.
bool startWithStallLimit(MwTestServer& server, int stallMs, const QStringList& arguments = {})
{
    qputenv("KORVANE_MW_STALL_MS", QByteArray::number(stallMs));
    const bool started = server.start(arguments);
    qunsetenv("KORVANE_MW_STALL_MS");
    return started;
}

} // namespace

class TestMwSession : public QObject
{
    Q_OBJECT

private slots:
    void clientNotReadingHoldsFurtherRequests();
    // Remote query results: byte limit and the budget of large results.
    void queryResultSize_data();
    void queryResultSize();
    void concurrentLargeQueriesStayWithinBudget();
    // Connections that hold a slot without progress.
    void stalledFramesAreDropped();
    void heldSlotsDoNotRefuseRealClients_data();
    void heldSlotsDoNotRefuseRealClients();
    void busySlotsStillRefuseNewClients();
};

void TestMwSession::clientNotReadingHoldsFurtherRequests()
{
    // 1,000 block answers of 64 KiB (64 MB) requested at once by a client that reads nothing for a while.
    constexpr int Requests = 1000;
    MwTestServer server;
    QVERIFY(server.writeFile(u"X/big.rmf"_s, QByteArray(Mw::BlockSize, 'b')));
    QVERIFY2(server.start(), qPrintable(server.error()));
    RawClient client;
    QVERIFY(client.connectAndLogin(server.port()));
    QCborMap params;
    params[u"FileName"_s] = u"X:\\big.rmf"_s;
    client.send(1, Mw::FnDownloadBegin, params);
    QCborMap begin;
    QVERIFY(client.readFrame(begin));
    QVERIFY(begin.value(u"Success"_s).toBool());

    // Qt stops reading from the network once this much is buffered, so the answers back up to the server.
    client.socket().setReadBufferSize(Mw::BlockSize);
    params = QCborMap();
    params[u"Handle"_s] = begin.value(u"Items"_s).toMap().value(u"Handle"_s);
    params[u"BlockIndex"_s] = 0;
    for (int id = 2; id < Requests + 2; ++id) {
        client.send(id, Mw::FnDownloadBlock, params);
    }
    QVERIFY(client.socket().waitForBytesWritten(5000) || client.socket().bytesToWrite() == 0);
    const auto served = [&] { return countOf(server.log(), u"FileTransfer/5"_s); };
    QTRY_VERIFY(served() > 0);
    // The server stops answering well before it has read every request: it keeps no more unsent answers
    // than its limit plus what the network buffers hold.
    QTest::qWait(1500);
    QVERIFY2(served() < Requests, qPrintable(QString::number(served())));

    // Once the client reads again, every request is answered, in order.
    client.socket().setReadBufferSize(0);
    for (int id = 2; id < Requests + 2; ++id) {
        QCborMap reply;
        QVERIFY2(client.readFrame(reply), qPrintable(QString::number(id)));
        QCOMPARE(reply.value(u"Id"_s).toInteger(), id);
        QVERIFY(reply.value(u"Success"_s).toBool());
        QCOMPARE(reply.value(u"Items"_s).toMap().value(u"Data"_s).toByteArray().size(), Mw::BlockSize);
    }
    QCOMPARE(served(), Requests);
}

namespace
{

/// A query of @p rows rows holding @p bytes random bytes each.
QString blobRows(int rows, int bytes)
{
    return u"SELECT randomblob(%2) AS B FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
           "WHERE i < %1) SELECT i FROM n)"_s.arg(rows)
               .arg(bytes);
}

/// @return the rows of a reply's data packet, -1 when it holds none.
int packetRows(const QCborMap& reply)
{
    TClientDataSet data;
    if (!data.setData(reply.value(u"Items"_s).toMap().value(u"DataPacket"_s).toByteArray())) {
        return -1;
    }
    return data.recordCount();
}

} // namespace

void TestMwSession::queryResultSize_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("errorCode"); // empty: answered with rows
    QTest::addColumn<int>("rows");

    QTest::newRow("one value of 1e9 bytes: refused before it is built")
        << u"SELECT zeroblob(1000000000)"_s << u"2004"_s << 0;
    QTest::newRow("one text of 40 MB") << u"SELECT hex(zeroblob(20000000))"_s << u"2004"_s << 0;
    QTest::newRow("many rows over the limit together") << blobRows(20000, 1000) << u"2004"_s << 0;
    QTest::newRow("large result under the limit") << blobRows(10000, 1000) << QString() << 10000;
    QTest::newRow("small result") << u"SELECT SetName FROM PublicSet"_s << QString() << 3;
}

void TestMwSession::queryResultSize()
{
    QFETCH(QString, sql);
    QFETCH(QString, errorCode);
    QFETCH(int, rows);

    MwTestServer server;
    QVERIFY(server.createDatabase());
    QVERIFY2(server.start(), qPrintable(server.error()));
    RawClient client;
    QVERIFY(client.connectAndLogin(server.port()));
    client.sendSql(7, sql);
    QCborMap reply;
    QVERIFY(client.readFrame(reply));
    QCOMPARE(reply.value(u"Id"_s).toInteger(), 7);
    QCOMPARE(reply.value(u"Success"_s).toBool(), errorCode.isEmpty());
    QCOMPARE(reply.value(u"ErrorCode"_s).toString(), errorCode);
    if (errorCode.isEmpty()) {
        QCOMPARE(packetRows(reply), rows);
    }
    // The connection goes on.
    QVERIFY(client.askFileExists(8));
    qInfo("peak memory of the server: %lld MiB", server.peakMemoryKiB() / 1024);
}

void TestMwSession::concurrentLargeQueriesStayWithinBudget()
{
    // Eight clients at once, each asking for a result just under the limit (15 MB) and four asking for 1e9
    // bytes: the limit refuses the giants, the budget lets only some large results be built at a time.
    constexpr int Large = 8;
    constexpr int Giant = 4;
    MwTestServer server;
    QVERIFY(server.createDatabase());
    QVERIFY2(server.start(), qPrintable(server.error()));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < Large + Giant; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->connectAndLogin(server.port()));
    }
    for (int i = 0; i < Large + Giant; ++i) {
        clients.at(i)->sendSql(i, i < Large ? blobRows(15, 1000000) : u"SELECT zeroblob(1000000000)"_s);
    }
    for (int i = 0; i < Large + Giant; ++i) {
        QCborMap reply;
        QVERIFY2(clients.at(i)->readFrame(reply) || clients.at(i)->readFrame(reply), qPrintable(QString::number(i)));
        if (i < Large) {
            QVERIFY2(reply.value(u"Success"_s).toBool(), qPrintable(reply.value(u"ErrorText"_s).toString()));
            QCOMPARE(packetRows(reply), 15);
        } else {
            QCOMPARE(reply.value(u"ErrorCode"_s).toString(), u"2004"_s);
        }
    }
    const qint64 peakMiB = server.peakMemoryKiB() / 1024;
    qInfo("%d results of 15 MB and %d of 1e9 bytes at once: peak memory of the server %lld MiB", Large, Giant, peakMiB);
    // Unbounded, eight 15 MB results built at once took several times their size each.
    QVERIFY2(peakMiB < 600, qPrintable(QString::number(peakMiB)));
}

void TestMwSession::stalledFramesAreDropped()
{
    // The server's stall limit stays far above the trickle's pauses, so a busy machine that delays the test
    // for a moment does not drop the trickling client; the stalled ones, held all at once, cost it one limit.
    constexpr int StallMs = 4000;
    constexpr int TrickleMs = 50;
    const struct {
        const char* name;
        bool loggedIn;
        int sent; // bytes of the partial frame
    } kinds[] = {
        {"logged in, frame head only", true, 4},
        {"logged in, half a frame", true, 500},
        {"logged in, length prefix cut", true, 2},
        {"log-in frame cut", false, 10},
    };
    constexpr int KindCount = int(std::size(kinds));

    MwTestServer server;
    QVERIFY2(startWithStallLimit(server, StallMs), qPrintable(server.error()));

    // Every client connects first, so that the frames below begin within moments of each other.
    RawClient trickling;
    QVERIFY(trickling.connectAndLogin(server.port()));
    std::vector<std::unique_ptr<RawClient>> stalled;
    QStringList peers; // as the server's log names them
    for (const auto& kind : kinds) {
        stalled.push_back(std::make_unique<RawClient>());
        RawClient& client = *stalled.back();
        if (kind.loggedIn) {
            QVERIFY2(client.connectAndLogin(server.port()), kind.name);
        } else {
            client.socket().connectToHost(u"127.0.0.1"_s, server.port());
            QVERIFY2(client.socket().waitForConnected(5000), kind.name);
        }
        peers << u"127.0.0.1:%1"_s.arg(client.socket().localPort());
    }

    // A client that trickles its frame keeps making progress and stays. The frame carries enough bytes to
    // trickle for far longer than the test waits.
    QCborMap params;
    params[u"FileName"_s] = u"X:\\none.rmf"_s;
    params[u"Padding"_s] = QString(2000, u'p');
    QCborMap request = Mw::publicRequest(Mw::NameRemoteFiles, Mw::FnFileExists, params);
    request[u"Id"_s] = 1;
    const QByteArray whole = Mw::encodeFrame(request);
    qsizetype written = 0;
    const auto trickle = [&] {
        if (written >= whole.size() - 1) {
            return false; // the last byte is kept for the end
        }
        trickling.socket().write(whole.mid(written++, 1));
        trickling.socket().flush();
        return true;
    };
    QElapsedTimer trickled;
    trickled.start();
    QVERIFY(trickle());

    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < stalled.size(); ++i) {
        if (kinds[i].sent == 2) {
            stalled[i]->socket().write(QByteArray(2, '\0'));
            stalled[i]->socket().flush();
        } else {
            stalled[i]->sendPartialFrame(1000, kinds[i].sent);
        }
    }

    // Each stalled client goes once its frame has stood still for the limit, not earlier.
    std::vector<qint64> droppedAfter(stalled.size(), -1);
    const auto allDropped = [&] {
        return std::none_of(droppedAfter.cbegin(), droppedAfter.cend(), [](qint64 after) { return after < 0; });
    };
    while (!allDropped() && clock.elapsed() < StallMs + 20000) {
        QTest::qWait(TrickleMs);
        QVERIFY(trickle());
        for (int i = 0; i < KindCount; ++i) {
            if (droppedAfter[size_t(i)] < 0
                && stalled[size_t(i)]->socket().state() == QAbstractSocket::UnconnectedState) {
                droppedAfter[size_t(i)] = clock.elapsed();
            }
        }
    }
    for (int i = 0; i < KindCount; ++i) {
        QVERIFY2(droppedAfter[size_t(i)] >= 0, kinds[i].name);
        // Qt's coarse timers may fire up to 5% early.
        QVERIFY2(droppedAfter[size_t(i)] >= StallMs * 9 / 10,
            qPrintable(u"%1: dropped after %2 ms"_s.arg(QLatin1String(kinds[i].name)).arg(droppedAfter[size_t(i)])));
        const QStringList lines = server.log().split(u'\n');
        QVERIFY2(std::any_of(lines.cbegin(),
                     lines.cend(),
                     [&](const QString& line) {
                         return line.contains(peers[i]) && line.contains(u"no progress for %1 ms"_s.arg(StallMs));
                     }),
            qPrintable(QLatin1String(kinds[i].name) + u'\n' + server.log()));
    }

    // The trickling client's frame has been unfinished for longer than the limit, yet it stays.
    while (trickled.elapsed() < StallMs + 500) {
        QTest::qWait(TrickleMs);
        QVERIFY(trickle());
    }
    QCOMPARE(trickling.socket().state(), QAbstractSocket::ConnectedState);
    trickling.socket().write(whole.mid(written));
    QCborMap reply;
    QVERIFY(trickling.readFrame(reply));
    QCOMPARE(reply.value(u"Id"_s).toInteger(), 1);
    QVERIFY(reply.value(u"Success"_s).toBool());
    QCOMPARE(trickling.socket().state(), QAbstractSocket::ConnectedState);
}

void TestMwSession::heldSlotsDoNotRefuseRealClients_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("sent"); // bytes of each held partial frame

    // The server's default of 256 slots, each held by a logged-in client with 512 KiB of a 1 MiB frame.
    QTest::newRow("256 logged-in clients with half frames") << 256 << true << 512 * 1024;
    QTest::newRow("8 silent sockets that never log in") << 8 << false << 0;
}

void TestMwSession::heldSlotsDoNotRefuseRealClients()
{
    QFETCH(int, slotCount);
    QFETCH(bool, loggedIn);
    QFETCH(int, sent);

    // Only making room may drop a held client here: setting up 256 of them takes a while on a busy machine,
    // and the usual stall limit would drop the first ones meanwhile.
    MwTestServer server;
    QVERIFY2(startWithStallLimit(server, 600000, {u"--max-connections"_s, QString::number(slotCount)}),
        qPrintable(server.error()));
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < slotCount; ++i) {
        held.push_back(std::make_unique<RawClient>());
        RawClient& client = *held.back();
        if (loggedIn) {
            QVERIFY2(client.connectAndLogin(server.port()), qPrintable(QString::number(i)));
            client.sendPartialFrame(Mw::MaxRequestFrame - 16, sent);
        } else {
            client.socket().connectToHost(u"127.0.0.1"_s, server.port());
            QVERIFY(client.socket().waitForConnected(5000));
            // The server's greeting: its session holds the slot from here (a busy server accepts late).
            QVERIFY(client.socket().bytesAvailable() > 0 || client.socket().waitForReadyRead(10000));
        }
    }
    QTest::qWait(1500); // they have held their slotCount without progress for a while

    // Real clients, one after another, each logged in and served while the crowd is still there.
    for (int round = 0; round < 3; ++round) {
        RawClient real;
        QVERIFY2(real.connectAndLogin(server.port()), qPrintable(server.log().right(2000)));
        QVERIFY(real.askFileExists(100 + round));
    }
    int connected = 0;
    for (const auto& client : held) {
        client->socket().waitForReadyRead(0);
        connected += client->socket().state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    QVERIFY2(connected >= slotCount - 3, qPrintable(QString::number(connected))); // only what room needed went
    qInfo("%d held slots (%d bytes of a frame each): peak memory of the server %lld MiB",
        slotCount,
        sent,
        server.peakMemoryKiB() / 1024);
}

void TestMwSession::busySlotsStillRefuseNewClients()
{
    // Clients that have finished their frames hold their slotCount rightly: the limit stays a limit.
    MwTestServer server;
    QVERIFY2(server.start({u"--max-connections"_s, u"4"_s}), qPrintable(server.error()));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->connectAndLogin(server.port()));
        QVERIFY(clients.back()->askFileExists(i));
    }
    QTest::qWait(1500);
    RawClient refused;
    QVERIFY(!refused.connectAndLogin(server.port()));
    QVERIFY(server.log().contains(u"refused: too many connections"_s));
    for (const auto& client : clients) {
        QVERIFY(client->askFileExists(50));
    }
}

QTEST_GUILESS_MAIN(TestMwSession)
#include "tst_mwsession.moc"
