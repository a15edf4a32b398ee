// TWebSocketServer on real sockets (loopback only): start and stop rules, request heads, connection and
// memory caps.
#include "service/transport/TWebSocketServer.h"
#include "util/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWebSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

using StartError = TWebSocketServer::StartError;
using TestUtil::freePort;

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
}

const QByteArray kHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
const QByteArray kUpgradeFields =
    "Host: x\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\n"
    "Sec-WebSocket-Version: 13\n";

/// @p lines with CR LF line ends.
QByteArray crlf(QByteArray lines)
{
    return lines.replace("\n", "\r\n");
}

struct Exchange {
    QByteArray answer;
    bool closed = false;
};

/// Sends @p request on a new connection and collects the answer until the server closes the connection, or
/// until the answer holds @p until when given. Serves this thread's events meanwhile (the server runs here).
Exchange exchange(quint16 port, const QByteArray& request, const QByteArray& until = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    Exchange result;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        result.answer += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            result.closed = true;
            break;
        }
        if (!until.isEmpty() && result.answer.contains(until)) {
            break;
        }
    }
    return result;
}

bool helloAnswered(quint16 port)
{
    const Exchange hello = exchange(port, kHello);
    return hello.closed && hello.answer.endsWith("\r\n\r\nhello world");
}

/// A WebSocket client that has received the greeting.
std::unique_ptr<QWebSocket> openClient(quint16 port)
{
    auto client = std::make_unique<QWebSocket>();
    QSignalSpy greeting(client.get(), &QWebSocket::textMessageReceived);
    client->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
    if (!greeting.wait(10000)) {
        return nullptr;
    }
    return client;
}

/// Serves this thread's events until @p done holds (or a bounded time has passed); @return done().
template <typename Done> bool serveUntil(Done done)
{
    const QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        QTest::qWait(5);
    }
    return done();
}

/// Upgrades @p socket by hand, so that the test can send partial frames. @return the server's bytes after the
/// handshake answer, or an empty optional when it failed.
std::optional<QByteArray> rawUpgrade(QTcpSocket& socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(crlf("GET / HTTP/1.1\n" + kUpgradeFields + "\n"));
    QByteArray in;
    serveUntil([&] {
        in += socket.readAll();
        return in.contains("\r\n\r\n");
    });
    if (!in.startsWith("HTTP/1.1 101")) {
        return std::nullopt;
    }
    return in.mid(in.indexOf("\r\n\r\n") + 4);
}

/// The start of a masked frame (text and final unless @p first says otherwise) that announces @p length
/// payload bytes, followed by @p sent of them.
QByteArray partialFrame(quint64 length, qsizetype sent, char first = '\x81')
{
    QByteArray frame;
    frame.append(first).append('\xFF');
    for (int shift = 56; shift >= 0; shift -= 8) {
        frame.append(char((length >> shift) & 0xff));
    }
    frame.append(QByteArray(4, '\0'));
    return frame + QByteArray(sent, 'a');
}

/// A request that the service answers with a frame error, made @p size characters long.
QString paddedRequest(qsizetype size)
{
    const QString frame = u"{\"actionType\":\"x\",\"pad\":\"\"}"_s;
    QString text = frame;
    text.insert(frame.size() - 2, QString(qMax<qsizetype>(0, size - frame.size()), u'a'));
    return text;
}

/// A masked client text frame carrying @p payload.
QByteArray clientText(const QByteArray& payload)
{
    QByteArray frame;
    frame.append('\x81');
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append('\xFE').append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    }
    return frame + QByteArray(4, '\0') + payload; // a zero mask leaves the payload as it is
}

/// A masked client frame with @p first (FIN and opcode) and a payload of up to 125 bytes.
QByteArray clientControl(char first, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(first).append(char(0x80 | payload.size()));
    return frame + QByteArray(4, '\0') + payload;
}

/// A masked client text frame of any length (64-bit length field).
QByteArray clientLongText(const QByteArray& payload)
{
    return partialFrame(quint64(payload.size()), 0) + payload;
}

/// A page on a plain non-blocking socket of the test's own, with a small receive buffer, that reads only when
/// told to: the server (on this thread) is served while it waits.
class RawPage
{
public:
    ~RawPage()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    /// Connects and upgrades. @return false when that failed.
    bool open(quint16 port, int receiveBuffer = 4096)
    {
        m_fd = TestUtil::connectLoopback(port, receiveBuffer);
        if (m_fd < 0 || ::fcntl(m_fd, F_SETFL, O_NONBLOCK) != 0) {
            return false;
        }
        const QByteArray head = crlf("GET / HTTP/1.1\n" + kUpgradeFields + "\n");
        if (::send(m_fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) != head.size()) {
            return false;
        }
        serveUntil([&] {
            receive();
            return m_in.contains("\r\n\r\n") || m_ended;
        });
        return m_in.startsWith("HTTP/1.1 101");
    }

    /// Sends what the kernel takes now of @p bytes. @return the bytes taken, -1 once the connection is gone
    qint64 sendSome(QByteArrayView bytes)
    {
        const ssize_t sent = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        return sent;
    }

    /// Sends what the kernel takes now of the endless repetition of @p cycle (whole frames).
    /// @return the bytes taken, -1 once the connection is gone
    qint64 pump(const QByteArray& cycle)
    {
        const qint64 sent = sendSome(QByteArrayView(cycle).sliced(m_offset));
        if (sent > 0) {
            m_offset = (m_offset + sent) % cycle.size();
        }
        return sent;
    }

    /// Appends what has arrived, at most @p max bytes. @return the bytes read
    qint64 receive(qint64 max = qint64(1) << 30)
    {
        qint64 total = 0;
        char buffer[65536];
        while (total < max) {
            const ssize_t got = ::recv(m_fd, buffer, size_t(qMin<qint64>(sizeof buffer, max - total)), 0);
            if (got <= 0) {
                m_ended = m_ended || got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            m_in.append(buffer, got);
            total += got;
        }
        return total;
    }

    bool ended() const
    {
        return m_ended;
    }
    /// @return true once the server has closed the connection, seen without reading what waits in it.
    bool closedByPeer() const
    {
        pollfd entry {m_fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    const QByteArray& in() const
    {
        return m_in;
    }

private:
    int m_fd = -1;
    qsizetype m_offset = 0;
    QByteArray m_in;
    bool m_ended = false;
};

/// A getBatchInterval request whose requestId, echoed in the reply, is @p idBytes long.
QByteArray echoingRequest(qsizetype idBytes)
{
    return "{\"actionType\":\"getBatchInterval\",\"requestId\":\"" + QByteArray(idBytes, 'r') + "\",\"version\":\"1\"}";
}

/// @return the number of descriptors this process has open.
int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

class TestWebSocketServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("KORVANE_LISTEN_ADDRESS", "127.0.0.1");
    }

    void portOutOfRange_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0;
        QTest::newRow("65536") << 65536;
        QTest::newRow("negative") << -1;
    }

    // Out of range: refused with its text, the server keeps its state and nobody is notified.
    void portOutOfRange()
    {
        QFETCH(int, port);
        TWebSocketServer server;
        QList<QPair<bool, int>> states;
        server.OnServiceState = [&states](bool active, int p) { states.append({active, p}); };
        const quint16 open = freePort();
        QVERIFY(server.StartService(open));
        states.clear();
        StartError error;
        QVERIFY(!server.StartService(port, &error));
        QCOMPARE(error.kind, StartError::PortOutOfRange);
        QCOMPARE(error.message, u"端口号超出范围！"_s);
        QVERIFY(states.isEmpty());
        QVERIFY(server.isActive());
        QCOMPARE(server.port(), int(open));
        QVERIFY(accepts(open));
    }

    void restartRules()
    {
        TWebSocketServer server;
        QList<QPair<bool, int>> states;
        server.OnServiceState = [&states](bool active, int p) { states.append({active, p}); };
        const quint16 first = freePort();
        QVERIFY(server.StartService(first));
        // The same port again: stays open, notifies once more.
        QVERIFY(server.StartService(first));
        QCOMPARE(states, (QList<QPair<bool, int>> {{true, first}, {true, first}}));
        QVERIFY(accepts(first));
        // Another port: the first one is released.
        const quint16 second = freePort();
        QVERIFY(server.StartService(second));
        QVERIFY(accepts(second));
        QVERIFY(!accepts(first));
        QTcpServer reuse;
        QVERIFY(reuse.listen(QHostAddress::LocalHost, first));
        server.StopService();
        QCOMPARE(states.last(), (QPair<bool, int> {false, second}));
        QVERIFY(!accepts(second));
    }

    void portInUse()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        TWebSocketServer server;
        QList<QPair<bool, int>> states;
        server.OnServiceState = [&states](bool active, int p) { states.append({active, p}); };
        StartError error;
        QVERIFY(!server.StartService(holder.serverPort(), &error));
        QCOMPARE(error.kind, StartError::AddressInUse);
        QCOMPARE(error.code, 10048);
        QVERIFY(error.message.contains(u"10048"_s));
        // A failed start is still reported.
        QCOMPARE(states, (QList<QPair<bool, int>> {{false, holder.serverPort()}}));
        QVERIFY(!server.isActive());
    }

    // ---- request heads ---------------------------------------------------------------------------------

    void requestHeadEnds_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answerStart");
        QTest::addColumn<bool>("closes");
        QTest::newRow("hello, CR LF") << kHello << QByteArray("HTTP/1.1 200") << true;
        QTest::newRow("hello, bare LF") << QByteArray("GET /hello HTTP/1.1\nHost: x\n\n") << QByteArray("HTTP/1.1 200")
                                        << true;
        QTest::newRow("hello, LF then CR LF")
            << QByteArray("GET /hello HTTP/1.1\nHost: x\n\r\n") << QByteArray("HTTP/1.1 200") << true;
        QTest::newRow("other path, bare LF") << QByteArray("GET /x HTTP/1.1\nHost: x\n\n") << QByteArray() << true;
        QTest::newRow("upgrade for hello, bare LF") << "GET /hello HTTP/1.1\n" + kUpgradeFields + "\n"
                                                    << QByteArray("HTTP/1.1 200") << true;
        QTest::newRow("upgrade, CR LF") << crlf("GET / HTTP/1.1\n" + kUpgradeFields + "\n")
                                        << QByteArray("HTTP/1.1 101") << false;
        // Qt's handshake only ends at CR LF CR LF; such an upgrade is refused at once rather than left waiting.
        QTest::newRow("upgrade, bare LF") << "GET / HTTP/1.1\n" + kUpgradeFields + "\n"
                                          << QByteArray("HTTP/1.1 400") << true;
        QTest::newRow("upgrade, CR LF lines, LF end") << crlf("GET / HTTP/1.1\n" + kUpgradeFields) + "\n"
                                                      << QByteArray("HTTP/1.1 400") << true;
    }

    // A head ends at its first blank line, whether lines end in CR LF or in a bare LF.
    void requestHeadEnds()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answerStart);
        QFETCH(bool, closes);
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        const Exchange result = exchange(port, request, closes ? QByteArray() : QByteArray("\r\n\r\n"));
        QVERIFY2(result.answer.startsWith(answerStart), result.answer.constData());
        QCOMPARE(result.closed, closes);
        if (answerStart == "HTTP/1.1 200") {
            QVERIFY2(result.answer.endsWith("\r\n\r\nhello world"), result.answer.constData());
        }
    }

    // ---- caps ------------------------------------------------------------------------------------------

    void connectionCap_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<bool>("makesRoom");
        QTest::newRow("idle connections") << QByteArray() << true;
        QTest::newRow("unfinished heads") << QByteArray("GET /hello HTTP/1.1\r\n") << true;
        QTest::newRow("WebSockets without a request") << QByteArray("ws") << true;
        QTest::newRow("WebSockets that sent a request") << QByteArray("ws request") << false;
    }

    // Connections of every kind count against the cap. One beyond it takes the place of the oldest connection
    // that has not sent a request, once that has had its time to send one; otherwise it is closed unanswered.
    // A closed connection makes room again.
    void connectionCap()
    {
        QFETCH(QByteArray, opening);
        QFETCH(bool, makesRoom);
        constexpr int cap = 3;
        TWebSocketServer server;
        server.setLimitsForTesting({.maxConnections = cap});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        std::vector<std::unique_ptr<QTcpSocket>> plain;
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int i = 0; i < cap; ++i) {
            if (opening.startsWith("ws")) {
                sockets.push_back(openClient(port));
                QVERIFY(sockets.back());
                if (opening.endsWith("request")) {
                    QSignalSpy replies(sockets.back().get(), &QWebSocket::textMessageReceived);
                    sockets.back()->sendTextMessage(QString::fromUtf8(echoingRequest(4)));
                    QVERIFY(replies.wait(10000));
                }
            } else {
                plain.push_back(std::make_unique<QTcpSocket>());
                plain.back()->connectToHost(QHostAddress::LocalHost, port);
                QVERIFY(plain.back()->waitForConnected(5000));
                if (!opening.isEmpty()) {
                    plain.back()->write(opening);
                    QVERIFY(plain.back()->waitForBytesWritten(5000));
                }
            }
        }
        // The connections are younger than their time to send a request: none goes for the newcomer.
        const Exchange early = exchange(port, kHello);
        QVERIFY(early.closed);
        QCOMPARE(early.answer, QByteArray());
        QTest::qWait(TWebSocketServer::MinHeadAgeMs + 200);
        const auto oldestState = [&] { return sockets.empty() ? plain.front()->state() : sockets.front()->state(); };
        if (makesRoom) {
            QVERIFY(helloAnswered(port));
            QVERIFY(serveUntil([&] { return oldestState() == QAbstractSocket::UnconnectedState; }));
            if (!sockets.empty()) {
                QCOMPARE(sockets.front()->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
                QCOMPARE(sockets.back()->state(), QAbstractSocket::ConnectedState);
            } else {
                QCOMPARE(plain.back()->state(), QAbstractSocket::ConnectedState);
            }
            QVERIFY(helloAnswered(port)); // the next oldest makes room in turn
            return;
        }
        const Exchange refused = exchange(port, kHello);
        QVERIFY(refused.closed);
        QCOMPARE(refused.answer, QByteArray());
        if (sockets.empty()) {
            QCOMPARE(plain.front()->state(), QAbstractSocket::ConnectedState);
            plain.front()->abort();
        } else {
            QCOMPARE(sockets.front()->state(), QAbstractSocket::ConnectedState);
            sockets.front()->close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(helloAnswered(port), 10000);
    }

    // Messages waiting for a worker share one budget across connections; the message that would exceed it
    // closes its connection with 1009, and handled messages give their share back.
    void queuedBytesBudget()
    {
        constexpr qint64 budget = 1024 * 1024;
        TWebSocketServer server;
        server.setLimitsForTesting({.maxTotalQueuedBytes = budget});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        // Each of these takes 60% of the budget (two bytes a character), so a share never given back shows.
        const QString request = paddedRequest(budget * 3 / 10);
        for (int i = 0; i < 3; ++i) {
            auto client = openClient(port);
            QVERIFY(client);
            QSignalSpy replies(client.get(), &QWebSocket::textMessageReceived);
            client->sendTextMessage(request);
            QVERIFY2(replies.wait(10000), qPrintable(u"request %1"_s.arg(i)));
            QVERIFY(replies.first().first().toString().contains(u"version"_s));
        }
        auto client = openClient(port);
        QVERIFY(client);
        QSignalSpy closed(client.get(), &QWebSocket::disconnected);
        client->sendTextMessage(paddedRequest(budget));
        QVERIFY(closed.wait(10000));
        QCOMPARE(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        // The service goes on.
        QVERIFY(helloAnswered(port));
        QVERIFY(openClient(port));
    }

    // A message still arriving counts against the same budget: a peer cannot park large parts of messages
    // on many connections.
    void unfinishedMessageCounts_data()
    {
        QTest::addColumn<QByteArray>("message");
        constexpr qint64 budget = 1024 * 1024;
        QTest::newRow("frame half received") << partialFrame(2 * budget, budget * 3 / 2);
        // Text then continuation frames, none final: the parts wait inside the WebSocket, not in the socket.
        QByteArray fragments = partialFrame(budget / 8, budget / 8, '\x01');
        for (int i = 0; i < 8; ++i) {
            fragments += partialFrame(budget / 8, budget / 8, '\x00');
        }
        QTest::newRow("fragments of a message") << fragments;
    }

    void unfinishedMessageCounts()
    {
        QFETCH(QByteArray, message);
        constexpr qint64 budget = 1024 * 1024;
        TWebSocketServer server;
        server.setLimitsForTesting({.maxTotalQueuedBytes = budget});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        QTcpSocket socket;
        auto in = rawUpgrade(socket, port);
        QVERIFY(in);
        socket.write(message);
        QVERIFY(serveUntil([&] {
            *in += socket.readAll();
            return in->contains(QByteArray("\x88\x02\x03\xF1", 4))
                || socket.state() == QAbstractSocket::UnconnectedState;
        }));
        QVERIFY2(in->contains(QByteArray("\x88\x02\x03\xF1", 4)), in->toHex().constData());
        // It never answers the close, and is not left holding its part.
        QVERIFY(serveUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        // Its share is given back: another page sends most of the budget.
        auto client = openClient(port);
        QVERIFY(client);
        QSignalSpy replies(client.get(), &QWebSocket::textMessageReceived);
        client->sendTextMessage(paddedRequest(budget * 4 / 10));
        QVERIFY(replies.wait(10000));
    }

    // ---- what all connections hold together --------------------------------------------------------------

    // Pages that send pings and never read the pongs: each alone may hold far more than its share, but what
    // the service holds for all of them stays near the one bound, and a page that reads is served meanwhile.
    // Once they are gone, nothing is held.
    void pingFloodKeepsTheBound()
    {
        constexpr qint64 bound = 1024 * 1024;
        constexpr int flooders = 24;
        TWebSocketServer server;
        server.setLimitsForTesting({.maxHeldBytes = bound});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        std::vector<std::unique_ptr<RawPage>> pages;
        for (int i = 0; i < flooders; ++i) {
            pages.push_back(std::make_unique<RawPage>());
            QVERIFY2(pages.back()->open(port), qPrintable(u"page %1"_s.arg(i)));
        }
        QByteArray pings;
        while (pings.size() < 64 * 1024) {
            pings += clientControl('\x89', QByteArray(125, 'p'));
        }
        qint64 peak = 0;
        qint64 sent = 0;
        QElapsedTimer quiet;
        quiet.start();
        const QDeadlineTimer deadline(60000);
        // Until the server has taken nothing for a second: every flooder is no longer read.
        while (quiet.elapsed() < 1000 && !deadline.hasExpired()) {
            for (const auto& page : pages) {
                const qint64 taken = page->pump(pings);
                QVERIFY(taken >= 0);
                if (taken > 0) {
                    sent += taken;
                    quiet.restart();
                }
            }
            QTest::qWait(1);
            peak = qMax(peak, server.heldBytes());
        }
        qInfo("%d pages sending pings: %lld KiB taken, at most %lld KiB held (bound %lld KiB)",
            flooders,
            sent / 1024,
            peak / 1024,
            bound / 1024);
        QVERIFY2(!deadline.hasExpired(), "the server went on reading pages that take no pongs");
        QVERIFY2(peak <= 2 * bound, qPrintable(u"held %1 KiB"_s.arg(peak / 1024)));
        auto reader = openClient(port);
        QVERIFY(reader);
        QSignalSpy replies(reader.get(), &QWebSocket::textMessageReceived);
        reader->sendTextMessage(QString::fromUtf8(echoingRequest(8)));
        QVERIFY(replies.wait(10000));
        pages.clear();
        QVERIFY(serveUntil([&] { return server.heldBytes() == 0; }));
    }

    // Messages larger than the whole bound still arrive, several at once too: one at a time finishes while the
    // others wait with what they have sent.
    void largeMessagesPassTheBound()
    {
        constexpr qint64 bound = 256 * 1024;
        TWebSocketServer server;
        server.setLimitsForTesting({.maxHeldBytes = bound});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        std::vector<std::unique_ptr<QWebSocket>> clients;
        std::vector<std::unique_ptr<QSignalSpy>> replies;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(openClient(port));
            QVERIFY(clients.back());
            replies.push_back(std::make_unique<QSignalSpy>(clients.back().get(), &QWebSocket::textMessageReceived));
        }
        for (const auto& client : clients) {
            client->sendTextMessage(paddedRequest(4 * bound));
        }
        QVERIFY(serveUntil([&] {
            return std::all_of(replies.begin(), replies.end(), [](const auto& spy) { return spy->size() == 1; });
        }));
        for (const auto& spy : replies) {
            QVERIFY(spy->first().first().toString().contains(u"version"_s));
        }
    }

    void stalledOutputCloses_data()
    {
        QTest::addColumn<qint64>("readEvery");
        QTest::newRow("peer never reads") << qint64(0);
        QTest::newRow("peer reads slowly") << qint64(200);
    }

    // A reply the peer takes nothing of for the stall limit closes its connection and gives back what it
    // held; a peer that reads slowly, with pauses shorter than the limit, gets all of it.
    void stalledOutputCloses()
    {
        QFETCH(qint64, readEvery);
        constexpr int stallMs = 800;
        constexpr qsizetype replyBytes = 16 * 1024 * 1024; // more than the kernel buffers take
        TWebSocketServer server;
        server.setLimitsForTesting({.outputStallMs = stallMs});
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        RawPage page;
        QVERIFY(page.open(port));
        const QByteArray request = clientLongText(echoingRequest(replyBytes));
        qsizetype offset = 0;
        QVERIFY(serveUntil([&] {
            offset += qMax<qint64>(0, page.sendSome(QByteArrayView(request).sliced(offset)));
            return offset >= request.size();
        }));
        QElapsedTimer clock;
        clock.start();
        if (readEvery == 0) {
            QVERIFY(serveUntil([&] { return server.connectionCount() == 0; }));
            QVERIFY2(!page.in().contains("\x88\x02"), "closed for another reason than its output");
            // The peer learns it at once, although it never reads what waits for it.
            QVERIFY(serveUntil([&] { return page.closedByPeer(); }));
            qInfo("closed %lld ms after the request was sent (stall limit %d ms)", clock.elapsed(), stallMs);
            QVERIFY(clock.elapsed() >= stallMs);
            QCOMPARE(server.heldBytes(), 0);
            return;
        }
        QElapsedTimer pace;
        pace.start();
        const QDeadlineTimer deadline(120000);
        while (page.in().size() < replyBytes && !page.ended() && !deadline.hasExpired()) {
            QTest::qWait(10);
            if (pace.elapsed() >= readEvery) {
                page.receive(512 * 1024);
                pace.restart();
            }
        }
        qInfo("%lld KiB read in steps every %lld ms, in %lld ms",
            qint64(page.in().size()) / 1024,
            readEvery,
            clock.elapsed());
        QVERIFY(page.in().size() >= replyBytes);
        QCOMPARE(server.connectionCount(), 1);
    }

    // Running out of descriptors stops accepting for a moment only: once there are descriptors again, the
    // connection that waited is accepted and answered.
    void acceptResumesAfterDescriptorsRanOut()
    {
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The client's connection waits in the listening socket's queue while no descriptor is left to take it.
        const int client = TestUtil::connectLoopback(port);
        QVERIFY(client >= 0);
        QCOMPARE(::send(client, kHello.constData(), size_t(kHello.size()), MSG_NOSIGNAL), kHello.size());
        std::vector<int> fillers;
        const auto cleanup = qScopeGuard([&] {
            for (const int fd : fillers) {
                ::close(fd);
            }
            ::setrlimit(RLIMIT_NOFILE, &saved);
            ::close(client);
        });
        rlimit low = saved;
        low.rlim_cur = rlim_t(openDescriptors() + 8);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            fillers.push_back(fd);
        }
        QCOMPARE(errno, EMFILE);
        QTest::qWait(500);
        QCOMPARE(server.connectionCount(), 0);
        for (const int fd : fillers) {
            ::close(fd);
        }
        fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QByteArray answer;
        QVERIFY(serveUntil([&] {
            char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                answer.append(buffer, got);
            }
            return got == 0;
        }));
        QVERIFY2(answer.endsWith("hello world"), answer.constData());
    }

    // ---- refused origins ---------------------------------------------------------------------------------

    // Each refused origin is reported once, told apart as origins are compared (case folded, a trailing "/"
    // ignored); past the cap no more are, and that the cap was reached is reported once.
    void refusedOriginsReported()
    {
        TWebSocketServer server;
        server.setAllowedOrigins({u"https://erp.example"_s});
        QStringList reported;
        QList<int> full;
        server.OnOriginRefused = [&](const QString& origin) { reported.append(origin); };
        server.OnRefusedOriginsFull = [&](int count) { full.append(count); };
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        const auto upgrade = [&](const QByteArray& origin) {
            return exchange(port, crlf("GET / HTTP/1.1\n" + kUpgradeFields + "Origin: " + origin + "\n\n"), "\r\n\r\n")
                .answer;
        };
        for (const char* spelling : {"http://Junk.example", "http://junk.example/", "HTTP://JUNK.EXAMPLE"}) {
            QVERIFY(upgrade(spelling).startsWith("HTTP/1.1 403"));
        }
        QCOMPARE(reported, QStringList {u"http://Junk.example"_s});
        for (int i = 1; i < 70; ++i) {
            QVERIFY(upgrade("http://junk" + QByteArray::number(i) + ".example").startsWith("HTTP/1.1 403"));
        }
        QCOMPARE(reported.size(), 64);
        QCOMPARE(full, QList<int> {64});
        QVERIFY(upgrade("https://evil.example").startsWith("HTTP/1.1 403"));
        QCOMPARE(reported.size(), 64);
        QCOMPARE(full.size(), 1);
        QVERIFY(upgrade("https://erp.example").startsWith("HTTP/1.1 101"));
    }

    // ---- stop and departure ----------------------------------------------------------------------------

    // StopService closes connections in every state and frees their sockets; the service starts again.
    void stopReleasesEveryConnection()
    {
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        QTcpSocket idle;
        QTcpSocket slowHead;
        QTcpSocket midMessage;
        for (QTcpSocket* socket : {&idle, &slowHead}) {
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        slowHead.write("GET /hello HTTP/1.1\r\nHost");
        QVERIFY(rawUpgrade(midMessage, port));
        midMessage.write(partialFrame(1 << 20, 1000));
        auto busy = openClient(port);
        auto quiet = openClient(port);
        QVERIFY(busy && quiet);
        // Requests still waiting or being handled when the service stops.
        for (int i = 0; i < 50; ++i) {
            busy->sendTextMessage(paddedRequest(1000));
        }
        QVERIFY(serveUntil([&] { return server.connectionCount() == 5; }));

        server.StopService();
        const QList<QTcpSocket*> plain {&idle, &slowHead, &midMessage};
        const QList<QWebSocket*> pages {busy.get(), quiet.get()};
        QVERIFY(serveUntil([&] {
            return std::all_of(plain.begin(), plain.end(), [](const QTcpSocket* socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            }) && std::all_of(pages.begin(), pages.end(), [](const QWebSocket* socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        }));
        server.WaitForWorkers();
        QVERIFY(serveUntil([&] { return server.connectionCount() == 0; }));
        QVERIFY(server.StartService(port));
        QVERIFY(helloAnswered(port));
    }

    // A page that leaves with requests in flight: the workers finish them, the replies are dropped, and other
    // pages are served.
    void clientLeavesMidRequest()
    {
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        for (int round = 0; round < 5; ++round) {
            auto leaving = openClient(port);
            QVERIFY(leaving);
            for (int i = 0; i < 20; ++i) {
                leaving->sendTextMessage(paddedRequest(10000));
            }
            leaving->flush();
            leaving->abort();
        }
        auto staying = openClient(port);
        QVERIFY(staying);
        QSignalSpy replies(staying.get(), &QWebSocket::textMessageReceived);
        staying->sendTextMessage(paddedRequest(100));
        QVERIFY(replies.wait(10000));
        server.WaitForWorkers();
        // Only the staying page's connection is left.
        QVERIFY(serveUntil([&] { return server.connectionCount() == 1; }));
    }

    // A port change while a page's requests run: those handled are answered in order, the rest are dropped,
    // and the page is told that the service goes away.
    void portChangeAnswersThenCloses()
    {
        TWebSocketServer server;
        const quint16 first = freePort();
        QVERIFY(server.StartService(first));
        auto page = openClient(first);
        QVERIFY(page);
        QSignalSpy replies(page.get(), &QWebSocket::textMessageReceived);
        QSignalSpy closed(page.get(), &QWebSocket::disconnected);
        constexpr int sent = 200;
        for (int i = 0; i < sent; ++i) {
            page->sendTextMessage(paddedRequest(20000));
        }
        QVERIFY(replies.wait(10000));
        QVERIFY(server.StartService(freePort()));
        QVERIFY(closed.wait(10000));
        QCOMPARE(page->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY2(replies.size() < sent, "every request was handled before the change");
        for (const QList<QVariant>& reply : std::as_const(replies)) {
            QVERIFY(reply.first().toString().contains(u"version"_s));
        }
        server.WaitForWorkers();
    }

    // A page that closes right behind more requests than are read at a time: every one is answered before
    // the echo of its Close.
    void closeWaitsForReplies()
    {
        TWebSocketServer server;
        QVERIFY(server.StartService(freePort()));
        QTcpSocket page;
        std::optional<QByteArray> in = rawUpgrade(page, quint16(server.port()));
        QVERIFY(in);
        constexpr int sent = 200;
        QByteArray frames;
        for (int i = 0; i < sent; ++i) {
            const QByteArray request = paddedRequest(20000).toUtf8();
            frames += partialFrame(quint64(request.size()), 0) + request;
        }
        frames += QByteArray("\x88\x82\0\0\0\0\x03\xE8", 8); // Close 1000, zero mask
        page.write(frames);
        // Server frames: text replies (the greeting first), then the Close.
        int texts = 0;
        int closeCode = 0;
        serveUntil([&] {
            *in += page.readAll();
            while (in->size() >= 2 && !closeCode) {
                const int length7 = quint8(in->at(1)) & 0x7F;
                const int extra = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
                qint64 length = length7;
                if (in->size() < 2 + extra) {
                    break;
                }
                if (extra) {
                    length = 0;
                    for (int i = 0; i < extra; ++i) {
                        length = (length << 8) | quint8(in->at(2 + i));
                    }
                }
                if (in->size() < 2 + extra + length) {
                    break;
                }
                if ((quint8(in->at(0)) & 0x0F) == 8) {
                    closeCode = (quint8(in->at(2 + extra)) << 8) | quint8(in->at(3 + extra));
                } else {
                    ++texts;
                }
                in->remove(0, 2 + extra + length);
            }
            return closeCode != 0;
        });
        QCOMPARE(closeCode, 1000);
        QCOMPARE(texts - 1, sent);
        server.WaitForWorkers();
    }

    // Connections that never finish their head cannot keep others out: the oldest of them goes once it has had
    // its time.
    void oldestHeadMakesRoom()
    {
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < TWebSocketServer::MaxPendingHeads; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        QVERIFY(serveUntil([&] {
            return server.connectionCount() == int(silent.size())
                && std::all_of(silent.begin(), silent.end(), [](const auto& socket) {
                       return socket->state() == QAbstractSocket::ConnectedState;
                   });
        }));
        QTest::qWait(TWebSocketServer::MinHeadAgeMs + 200);
        QVERIFY(helloAnswered(port));
        QVERIFY(serveUntil([&] { return silent.front()->state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(silent.back()->state(), QAbstractSocket::ConnectedState);
    }

    // Replies keep the order of the requests when the main thread lags behind the workers: a quick request
    // read while earlier replies still wait for the main thread is not answered ahead of them.
    void repliesKeepOrderWhileMainThreadLags()
    {
        TWebSocketServer server;
        const quint16 port = freePort();
        QVERIFY(server.StartService(port));
        // Mostly small requests, answered at once when nothing is ahead of them; every hundredth is padded
        // beyond the quick size, so that a worker answers it. Far more than one read takes.
        constexpr int requests = 20000;
        QByteArray bytes = crlf("GET / HTTP/1.1\n" + kUpgradeFields + "\n");
        for (int i = 0; i < requests; ++i) {
            const QByteArray pad = i % 100 == 0 ? QByteArray(5000, 'a') : QByteArray();
            bytes += clientText("{\"actionType\":\"getBatchInterval\",\"requestId\":\"" + QByteArray::number(i)
                + "\",\"version\":\"1\",\"pad\":\"" + pad + "\"}");
        }
        // A client of its own thread puts everything in flight before the server reads anything.
        const int fd = TestUtil::connectLoopback(port);
        QVERIFY(fd >= 0);
        std::thread sender([fd, &bytes] {
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
                if (sent <= 0) {
                    return;
                }
                done += sent;
            }
        });
        const auto cleanup = qScopeGuard([&] {
            ::shutdown(fd, SHUT_RDWR);
            sender.join();
            ::close(fd);
        });
        QByteArray in;
        QList<int> ids;
        const QDeadlineTimer deadline(60000);
        while (ids.size() < requests && !deadline.hasExpired()) {
            // The main thread (this one) sleeps between turns, so the workers finish what they hold meanwhile.
            QCoreApplication::processEvents();
            QThread::msleep(20);
            char buffer[65536];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                in.append(buffer, got);
            }
            if (!in.startsWith("HTTP/1.1 101")) {
                continue;
            }
            qsizetype at = in.indexOf("\r\n\r\n") + 4;
            for (;;) {
                if (in.size() < at + 2) {
                    break;
                }
                const qsizetype length7 = quint8(in[at + 1]) & 0x7F;
                const qsizetype extra = length7 == 126 ? 2 : 0;
                const qsizetype length = extra ? (quint8(in[at + 2]) << 8) | quint8(in[at + 3]) : length7;
                if (in.size() < at + 2 + extra + length) {
                    break;
                }
                const QByteArray payload = in.mid(at + 2 + extra, length);
                in.remove(at, 2 + extra + length);
                const qsizetype id = payload.indexOf("\"requestId\":\"");
                if (id >= 0) {
                    ids.append(payload.mid(id + 13, payload.indexOf('"', id + 13) - id - 13).toInt());
                }
            }
        }
        int outOfPlace = 0;
        for (int i = 0; i < ids.size(); ++i) {
            outOfPlace += ids[i] != i ? 1 : 0;
        }
        qInfo("%d pipelined requests: %lld replies, %d out of place", requests, qint64(ids.size()), outOfPlace);
        QCOMPARE(ids.size(), requests);
        QCOMPARE(outOfPlace, 0);
    }

    void highestPortOpens()
    {
        TWebSocketServer server;
        StartError error;
        const bool opened = server.StartService(65535, &error);
        // Another program may hold it; then the failure must be the in-use one.
        QVERIFY2(opened || error.kind == StartError::AddressInUse, qPrintable(error.message));
    }
};

QTEST_MAIN(TestWebSocketServer)
#include "tst_websocketserver.moc"
