// Korvane's transport from outside, with a real Korvane and plain-socket clients that build their own frames:
// messages split inside a character, protocol errors, a crowd of idle pages and silent sockets, a page that
// stops reading its replies, quit under load, a crash right after a reply, what the executor inherits.
// Figures (connections, memory, times) are printed, never asserted as times.
#include "KorvaneFixture.h"
#include "data/parcel/TQBParcel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWebSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kWaitMs = 20000;

QByteArray batchInterval(const QByteArray& requestId)
{
    return "{\"actionType\":\"getBatchInterval\",\"requestId\":\"" + requestId + "\",\"version\":\"1\"}";
}

QByteArray printRequest(const QByteArray& requestId)
{
    return "{\"actionType\":\"toPrint\",\"requestId\":\"" + requestId
        + "\",\"version\":\"1\",\"param\":{\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\","
          "\"useRange\":\"A\",\"datasetList\":{\"dataset1\":[{\"单号\":\"A001\"}]}}}";
}

/// A print request whose data set has @p rows rows of Chinese text: large enough to keep a worker busy.
QByteArray largePrintRequest(const QByteArray& requestId, int rows)
{
    QByteArray list;
    for (int i = 0; i < rows; ++i) {
        list += (i ? "," : "") + QByteArray("{\"品名\":\"中文货物名称") + QByteArray::number(i) + "\"}";
    }
    return "{\"actionType\":\"toPrint\",\"requestId\":\"" + requestId
        + "\",\"version\":\"1\",\"param\":{\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\","
          "\"useRange\":\"A\",\"datasetList\":{\"dataset1\":["
        + list + "]}}}";
}

/// A page on a plain socket: the handshake, then frames exactly as the test builds them.
class RawPage
{
public:
    /// Connects, upgrades and reads the greeting. @return false when any of it failed.
    bool open(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(kWaitMs)) {
            return false;
        }
        m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const QDeadlineTimer deadline(kWaitMs);
        while (!m_in.contains("\r\n\r\n")) {
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
                return false;
            }
            m_in += m_socket.readAll();
        }
        if (!m_in.startsWith("HTTP/1.1 101")) {
            return false;
        }
        m_in.remove(0, m_in.indexOf("\r\n\r\n") + 4);
        quint8 opcode = 0;
        QByteArray greeting;
        return nextFrame(opcode, greeting) && opcode == 1;
    }

    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    /// @return false when no whole frame came in time or the connection closed first.
    bool nextFrame(quint8& opcode, QByteArray& payload, int timeoutMs = kWaitMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (m_in.size() >= 2) {
                const qsizetype length7 = quint8(m_in[1]) & 0x7F;
                const qsizetype extra = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
                if (m_in.size() >= 2 + extra) {
                    qsizetype length = length7;
                    if (extra) {
                        length = 0;
                        for (qsizetype i = 0; i < extra; ++i) {
                            length = (length << 8) | quint8(m_in[2 + i]);
                        }
                    }
                    if (m_in.size() >= 2 + extra + length) {
                        opcode = quint8(m_in[0]) & 0x0F;
                        payload = m_in.mid(2 + extra, length);
                        m_in.remove(0, 2 + extra + length);
                        return true;
                    }
                }
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                m_in += m_socket.readAll();
                if (m_in.size() < 2) {
                    return false;
                }
                if (deadline.hasExpired()) {
                    return false;
                }
            }
            m_socket.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
            m_in += m_socket.readAll();
        }
    }

    /// @return the next text message (pongs skipped), or a null array when none came.
    QByteArray nextText()
    {
        quint8 opcode = 0;
        QByteArray payload;
        while (nextFrame(opcode, payload)) {
            if (opcode == 1) {
                return payload;
            }
            if (opcode == 8) {
                return {};
            }
        }
        return {};
    }

    /// Reads until the close frame. @return its code, or 0 when none came.
    int closeCode()
    {
        quint8 opcode = 0;
        QByteArray payload;
        while (nextFrame(opcode, payload)) {
            if (opcode == 8) {
                return payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
            }
        }
        return 0;
    }

    QTcpSocket& socket()
    {
        return m_socket;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_in;
};

/// Fills the `print` table's INSERT with a failure, as a database that cannot be written gives it.
void refuseTaskRows(TestUtil::ProgramFolder& folder)
{
    const QString name = u"refuse-rows"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(folder.filePath(u"Korvane.db"_s));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(u"CREATE TABLE IF NOT EXISTS print (ID INTEGER PRIMARY KEY AUTOINCREMENT, add_time DateTime, "
                       "data_path MEMO)"_s);
            query.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON print BEGIN SELECT RAISE(ABORT, 'attempt to write "
                       "a readonly database'); END"_s);
        }
    }
    QSqlDatabase::removeDatabase(name);
}

/// A plain loopback socket of the test's own, outside Qt, for sending far more than a peer takes.
class PosixClient
{
public:
    ~PosixClient()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    /// Connects to @p port (blocking) and makes the socket non-blocking. @return false on failure.
    bool connect(quint16 port)
    {
        m_fd = TestUtil::connectLoopback(port);
        if (m_fd < 0) {
            return false;
        }
        return ::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0;
    }

    /// Sends what the kernel takes now. @return the bytes taken (0 when none, -1 on an error).
    qint64 sendSome(const QByteArray& bytes)
    {
        const ssize_t sent = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        return sent;
    }

    /// Sends all of @p bytes, waiting as needed. @return false on an error or after @p timeoutMs.
    bool sendAll(const QByteArray& bytes, int timeoutMs = kWaitMs)
    {
        qsizetype done = 0;
        const QDeadlineTimer deadline(timeoutMs);
        while (done < bytes.size()) {
            const qint64 sent = sendSome(bytes.mid(done));
            if (sent < 0 || deadline.hasExpired()) {
                return false;
            }
            done += sent;
            if (sent == 0) {
                pollFor(POLLOUT, 50);
            }
        }
        return true;
    }

    /// Appends what has arrived to in(), waiting up to @p timeoutMs for something. @return false at the end.
    bool receive(int timeoutMs)
    {
        pollFor(POLLIN, timeoutMs);
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_in.append(buffer, got);
                continue;
            }
            if (got == 0) {
                m_ended = true;
                return false;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    void shutdownSending()
    {
        ::shutdown(m_fd, SHUT_WR);
    }

    /// Takes the next whole server frame from what has arrived. @return false while none is complete.
    bool takeFrame(quint8& opcode, QByteArray& payload)
    {
        if (m_in.size() < 2) {
            return false;
        }
        const qsizetype length7 = quint8(m_in[1]) & 0x7F;
        const qsizetype extra = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
        if (m_in.size() < 2 + extra) {
            return false;
        }
        qsizetype length = length7;
        if (extra) {
            length = 0;
            for (qsizetype i = 0; i < extra; ++i) {
                length = (length << 8) | quint8(m_in[2 + i]);
            }
        }
        if (m_in.size() < 2 + extra + length) {
            return false;
        }
        opcode = quint8(m_in[0]) & 0x0F;
        payload = m_in.mid(2 + extra, length);
        m_in.remove(0, 2 + extra + length);
        return true;
    }

    QByteArray& in()
    {
        return m_in;
    }
    bool ended() const
    {
        return m_ended;
    }

private:
    void pollFor(short events, int timeoutMs)
    {
        pollfd entry {m_fd, events, 0};
        ::poll(&entry, 1, timeoutMs);
    }

    int m_fd = -1;
    QByteArray m_in;
    bool m_ended = false;
};

const QByteArray kUpgradeHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace

class TestKorvaneTransport : public KorvaneFixture
{
    Q_OBJECT

private:
    bool serves()
    {
        ServiceClient page;
        return page.open(korvane().url()) && page.request(batchInterval("alive")).contains("\"requestId\":\"alive\"");
    }

private slots:
    // ---- frames ----------------------------------------------------------------------------------------

    // A browser sends a large message in several frames, and a frame may end inside a UTF-8 character: only
    // the whole message must be UTF-8.
    void messageSplitInsideCharacters_data()
    {
        QTest::addColumn<QList<int>>("cuts"); // byte offsets where a new frame starts
        QTest::addColumn<bool>("pingBetween");
        const QByteArray message = batchInterval("打印助手");
        const int inside = int(message.indexOf("打印")) + 1; // the second byte of 打
        QTest::newRow("cut inside a character") << QList<int> {inside} << false;
        QTest::newRow("cut inside two characters") << QList<int> {inside, inside + 4} << false;
        QList<int> everyByte;
        for (int i = 1; i < message.size(); ++i) {
            everyByte.append(i);
        }
        QTest::newRow("one byte a frame") << everyByte << false;
        QTest::newRow("ping between the parts") << QList<int> {inside} << true;
    }

    void messageSplitInsideCharacters()
    {
        QFETCH(QList<int>, cuts);
        QFETCH(bool, pingBetween);
        const QByteArray message = batchInterval("打印助手");
        RawPage page;
        QVERIFY(page.open(korvane().port()));
        QByteArray frames;
        int from = 0;
        cuts.append(int(message.size()));
        for (qsizetype i = 0; i < cuts.size(); ++i) {
            const bool first = i == 0;
            const bool last = i == cuts.size() - 1;
            frames += clientFrame(quint8((last ? 0x80 : 0) | (first ? 0x1 : 0x0)), message.mid(from, cuts[i] - from));
            if (first && pingBetween) {
                frames += clientFrame(0x89, "p");
            }
            from = cuts[i];
        }
        page.send(frames);
        const QByteArray reply = page.nextText();
        QVERIFY2(reply.contains("\"requestId\":\"打印助手\",\"batchInterval\":"), reply.constData());
    }

    // A large Chinese request in frames of 4 KiB: printed, not closed.
    void largeChineseRequestInFrames()
    {
        const QByteArray message = largePrintRequest("big", 4000);
        RawPage page;
        QVERIFY(page.open(korvane().port()));
        QByteArray frames;
        constexpr qsizetype part = 4096;
        for (qsizetype from = 0; from < message.size(); from += part) {
            const bool last = from + part >= message.size();
            frames += clientFrame(quint8((last ? 0x80 : 0) | (from == 0 ? 1 : 0)), message.mid(from, part));
        }
        const auto callsBefore = korvane().tesslingCalls().size();
        page.send(frames);
        const QByteArray reply = page.nextText();
        QVERIFY2(reply.startsWith("{\"result\":true") && reply.contains("\"requestId\":\"big\""), reply.constData());
        QTRY_COMPARE_WITH_TIMEOUT(korvane().tesslingCalls().size(), callsBefore + 1, kWaitMs);
    }

    // Protocol errors close the connection with the code RFC 6455 gives them; the service goes on.
    void protocolErrorsClose_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        const QByteArray text = batchInterval("x");
        QTest::newRow("unmasked frame") << clientFrame(0x81, text, false) << 1002;
        QTest::newRow("reserved bit") << clientFrame(0xC1, text) << 1002;
        QTest::newRow("unknown opcode") << clientFrame(0x83, text) << 1002;
        QTest::newRow("continuation without a start") << clientFrame(0x80, text) << 1002;
        QTest::newRow("new message inside a message") << clientFrame(0x01, "{") + clientFrame(0x81, text) << 1002;
        QTest::newRow("control frame in parts") << clientFrame(0x09, "p") << 1002;
        QTest::newRow("ping too long") << clientFrame(0x89, QByteArray(126, 'p')) << 1002;
        QTest::newRow("not UTF-8") << clientFrame(0x81, "{\"a\":\"\xFF\"}") << 1007;
        QTest::newRow("a character left open at the end")
            << clientFrame(0x01, "{\"a\":\"\xE6") + clientFrame(0x80, "\"}") << 1007;
        QTest::newRow("encoded surrogate") << clientFrame(0x81, "\"\xED\xA0\x80\"") << 1007;
        QTest::newRow("close echoed") << clientFrame(0x88, QByteArray("\x03\xE8", 2)) << 1000;
        QTest::newRow("close reason not UTF-8") << clientFrame(0x88, QByteArray("\x03\xE8\xFF", 3)) << 1007;
        QTest::newRow("close code not allowed") << clientFrame(0x88, QByteArray("\x03\xED", 2)) << 1002;
    }

    void protocolErrorsClose()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        RawPage page;
        QVERIFY(page.open(korvane().port()));
        page.send(bytes);
        QCOMPARE(page.closeCode(), code);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
        QVERIFY(serves());
    }

    // A page that sends its requests and its Close back to back gets every reply, in order, and then the echo
    // of its Close; the print tasks among them are stored and printed.
    void closeAfterRequestsGetsReplies_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<QByteArray>("close"); // payload of the Close frame
        QTest::addColumn<int>("code"); // the echo's code
        QTest::addColumn<int>("prints"); // print tasks among the requests
        const QByteArray normal("\x03\xE8", 2);
        QTest::newRow("one request") << QList<QByteArray> {printRequest("one")} << normal << 1000 << 1;
        QList<QByteArray> several;
        for (int i = 0; i < 12; ++i) {
            several.append(
                i % 3 ? batchInterval("s" + QByteArray::number(i)) : printRequest("s" + QByteArray::number(i)));
        }
        QTest::newRow("several requests") << several << normal << 1000 << 4;
        QTest::newRow("slow print request")
            << QList<QByteArray> {largePrintRequest("slow", 40000), batchInterval("after")} << normal << 1000 << 1;
        QTest::newRow("close without a code") << QList<QByteArray> {printRequest("bare")} << QByteArray() << 1000 << 1;
        QTest::newRow("close with an application code") << QList<QByteArray> {printRequest("app")}
                                                        << QByteArray("\x0F\xA0"
                                                                      "bye",
                                                               5)
                                                        << 4000 << 1;
    }

    void closeAfterRequestsGetsReplies()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QByteArray, close);
        QFETCH(int, code);
        QFETCH(int, prints);
        RawPage page;
        QVERIFY(page.open(korvane().port()));
        QByteArray frames;
        for (const QByteArray& request : std::as_const(requests)) {
            frames += clientFrame(0x81, request);
        }
        frames += clientFrame(0x88, close);
        const auto callsBefore = korvane().tesslingCalls().size();
        page.send(frames);
        for (const QByteArray& request : std::as_const(requests)) {
            const qsizetype idAt = request.indexOf("\"requestId\":");
            const QByteArray id = request.mid(idAt, request.indexOf(',', idAt) - idAt);
            const QByteArray reply = page.nextText();
            QVERIFY2(reply.contains(id), qPrintable(QString::fromUtf8(id + " got: " + reply.left(200))));
            QVERIFY2(!reply.contains("\"result\":false"), reply.constData());
        }
        QCOMPARE(page.closeCode(), code);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(korvane().tesslingCalls().size(), callsBefore + prints, kWaitMs);
    }

    // Random messages of every shape, from well-formed requests to random bytes in random frames: every page
    // is answered or closed, and Korvane goes on.
    void survivesFuzzedMessages()
    {
        QRandomGenerator random(20261212);
        const QList<QByteArray> pieces {"{",
            "}",
            "[",
            "]",
            ",",
            ":",
            "\"actionType\"",
            "\"getBatchInterval\"",
            "\"toPrint\"",
            "\"requestId\"",
            "\"version\"",
            "\"param\"",
            "\"datasetList\"",
            "\"dataset1\"",
            "null",
            "true",
            "1",
            "-7",
            "\"中文\"",
            "\"\\u00e4\"",
            "\"\\\"",
            " ",
            "\n",
            "\x01",
            "\xE4\xB8"};
        constexpr int messages = 10000;
        int pagesOpened = 0;
        int sent = 0;
        while (sent < messages) {
            RawPage page;
            QVERIFY(page.open(korvane().port()));
            ++pagesOpened;
            for (int i = 0; i < 200 && sent < messages; ++i, ++sent) {
                QByteArray message;
                const int kind = random.bounded(3);
                if (kind == 0) {
                    for (int n = random.bounded(1, 40); n > 0; --n) {
                        message += pieces.at(random.bounded(pieces.size()));
                    }
                } else if (kind == 1) {
                    message = batchInterval("f" + QByteArray::number(sent));
                    message[random.bounded(message.size())] = char(random.bounded(256));
                } else {
                    message.resize(random.bounded(1, 300));
                    for (char& c : message) {
                        c = char(random.bounded(256));
                    }
                }
                // Text, binary, or a text message in two frames cut anywhere.
                const int framing = random.bounded(3);
                if (framing == 2 && message.size() > 1) {
                    const qsizetype cut = random.bounded(1, int(message.size()));
                    page.send(clientFrame(0x01, message.left(cut)) + clientFrame(0x80, message.mid(cut)));
                } else {
                    page.send(clientFrame(framing == 1 ? 0x82 : 0x81, message));
                }
                if (page.socket().state() != QAbstractSocket::ConnectedState) {
                    break;
                }
            }
            page.send(clientFrame(0x82, batchInterval("end")));
            // The page ends answered or closed; never left hanging.
            quint8 opcode = 0;
            QByteArray payload;
            bool ended = false;
            while (!ended && page.nextFrame(opcode, payload)) {
                ended = opcode == 8 || payload.contains("\"requestId\":\"end\"");
            }
            QVERIFY2(ended || page.socket().state() != QAbstractSocket::ConnectedState, "a page was left hanging");
        }
        qInfo("%d fuzzed messages on %d pages", sent, pagesOpened);
        QCOMPARE(korvane().process().state(), QProcess::Running);
        QVERIFY(serves());
    }

    // ---- crowds ----------------------------------------------------------------------------------------

    // Idle pages keep their connections and silent sockets wait for their heads; a page is still served.
    void crowdDoesNotLockOut()
    {
        constexpr int idlePages = 300;
        constexpr int silentSockets = 100;
        const qint64 pid = korvane().process().processId();
        const qint64 before = statusKib(pid, "VmRSS:");
        std::vector<std::unique_ptr<RawPage>> pages;
        for (int i = 0; i < idlePages; ++i) {
            pages.push_back(std::make_unique<RawPage>());
            QVERIFY2(pages.back()->open(korvane().port()), qPrintable(u"idle page %1"_s.arg(i)));
        }
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < silentSockets; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, korvane().port());
            QVERIFY(silent.back()->waitForConnected(kWaitMs));
        }
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        const QByteArray hello = rawHttp(korvane().port(), "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", &closed);
        QVERIFY2(hello.endsWith("hello world"), hello.constData());
        QVERIFY(serves());
        const qint64 servedMs = clock.elapsed();
        qInfo("%d idle pages and %d silent sockets: a page served in %lld ms; Korvane's memory %lld KiB before, "
              "%lld KiB with the crowd",
            idlePages,
            silentSockets,
            servedMs,
            before,
            statusKib(pid, "VmRSS:"));
        // The crowd is still there: an idle page answers as well.
        pages.front()->send(clientFrame(0x81, batchInterval("idle")));
        QVERIFY(pages.front()->nextText().contains("\"requestId\":\"idle\""));
    }

    // A page that sends and never reads: Korvane stops reading it instead of buffering its replies, its memory
    // stays bounded, and other pages are served meanwhile.
    void unreadRepliesStopReading()
    {
        const qint64 pid = korvane().process().processId();
        const qint64 before = statusKib(pid, "VmRSS:");
        RawPage flooder;
        QVERIFY(flooder.open(korvane().port()));
        flooder.socket().setReadBufferSize(1); // the test keeps its own hands off the replies, too
        const QByteArray frame = clientFrame(0x81, batchInterval("flood"));
        QByteArray burst;
        for (int i = 0; i < 1000; ++i) {
            burst += frame;
        }
        qint64 sent = 0;
        QElapsedTimer stalled;
        stalled.start();
        QElapsedTimer total;
        total.start();
        // Write until Korvane has taken nothing for two seconds (or far more than it could ever hold).
        while (stalled.elapsed() < 2000 && sent < 5'000'000 && total.elapsed() < 120000) {
            if (flooder.socket().bytesToWrite() < 4 * burst.size()) {
                flooder.socket().write(burst);
                sent += 1000;
            }
            const qint64 pendingBefore = flooder.socket().bytesToWrite();
            flooder.socket().waitForBytesWritten(100);
            if (flooder.socket().bytesToWrite() < pendingBefore) {
                stalled.restart();
            }
        }
        const qint64 held = statusKib(pid, "VmRSS:");
        qInfo("requests written before Korvane stopped reading: %lld; Korvane's memory %lld KiB before, %lld KiB "
              "while the page does not read (peak %lld KiB)",
            sent - flooder.socket().bytesToWrite() / frame.size(),
            before,
            held,
            statusKib(pid, "VmHWM:"));
        QVERIFY2(stalled.elapsed() >= 2000, "Korvane went on reading a page that takes no replies");
        QVERIFY2(held - before < 200 * 1024, qPrintable(u"grew by %1 KiB"_s.arg(held - before)));
        QVERIFY(serves());
        flooder.socket().abort();
        QVERIFY(serves());
    }

    // A page that stops reading and later reads again gets every reply, in order.
    void readingAgainGetsEveryReply()
    {
        RawPage page;
        QVERIFY(page.open(korvane().port()));
        page.socket().setReadBufferSize(1);
        constexpr int requests = 30000;
        QByteArray frames;
        for (int i = 0; i < requests; ++i) {
            frames += clientFrame(0x81, batchInterval("n" + QByteArray::number(i)));
        }
        page.socket().write(frames);
        // Korvane stops reading once its replies pile up; the rest waits in the sockets.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            page.socket().waitForBytesWritten(50);
        }
        page.socket().setReadBufferSize(0);
        for (int i = 0; i < requests; ++i) {
            const QByteArray reply = page.nextText();
            QVERIFY2(reply.contains(QByteArray("\"requestId\":\"n" + QByteArray::number(i) + "\"")),
                qPrintable(u"reply %1: "_s.arg(i) + QString::fromUtf8(reply.left(200))));
        }
    }

    // ---- quit and crash --------------------------------------------------------------------------------

    // ---- what a conformance audit found --------------------------------------------------------------------

    // A client that sends pings and never reads the pongs: Korvane stops reading it once the pongs it holds
    // reach the output bound, so its memory stays bounded however much the client would send.
    void pingFloodStaysBounded()
    {
        const qint64 pid = korvane().process().processId();
        const qint64 before = statusKib(pid, "VmRSS:");
        PosixClient flooder;
        QVERIFY(flooder.connect(korvane().port()));
        QVERIFY(flooder.sendAll(kUpgradeHead));
        QByteArray pings;
        const QByteArray ping = clientFrame(0x89, QByteArray(125, 'p'));
        while (pings.size() < 1024 * 1024) {
            pings += ping;
        }
        constexpr qint64 kOffered = qint64(256) * 1024 * 1024;
        qint64 sent = 0;
        QElapsedTimer stalled;
        stalled.start();
        QElapsedTimer total;
        total.start();
        qsizetype offset = 0;
        // Send until Korvane has taken nothing for two seconds, or the whole 256 MiB went in.
        while (sent < kOffered && stalled.elapsed() < 2000 && total.elapsed() < 120000) {
            const qint64 taken =
                flooder.sendSome(QByteArray::fromRawData(pings.constData() + offset, pings.size() - offset));
            QVERIFY(taken >= 0);
            if (taken > 0) {
                sent += taken;
                offset = (offset + taken) % pings.size();
                stalled.restart();
            } else {
                QThread::msleep(5);
            }
        }
        const qint64 held = statusKib(pid, "VmRSS:");
        qInfo("pings offered %lld MiB, taken %.1f MiB before Korvane stopped reading; Korvane's memory %lld KiB "
              "before, %lld KiB with the pongs unread",
            kOffered / (1024 * 1024),
            double(sent) / (1024 * 1024),
            before,
            held);
        QVERIFY2(sent < kOffered, "Korvane read every ping of a client that takes no pongs");
        QVERIFY2(held - before < 64 * 1024, qPrintable(u"grew by %1 KiB"_s.arg(held - before)));
        QVERIFY(serves());
    }

    // Pages that connect at once, each sending its whole upgrade head at once: every one is upgraded, none is
    // taken for a slow head before it has been read.
    void crowdOfHeadsAllUpgraded()
    {
        constexpr int kPages = 2000;
        std::vector<std::unique_ptr<PosixClient>> pages;
        for (int i = 0; i < kPages; ++i) {
            pages.push_back(std::make_unique<PosixClient>());
            QVERIFY2(pages.back()->connect(korvane().port()), qPrintable(u"page %1"_s.arg(i)));
        }
        for (auto& page : pages) {
            QVERIFY(page->sendAll(kUpgradeHead));
        }
        int upgraded = 0;
        int refused = 0;
        const QDeadlineTimer deadline(60000);
        std::vector<bool> done(kPages, false);
        while (upgraded + refused < kPages && !deadline.hasExpired()) {
            for (int i = 0; i < kPages; ++i) {
                if (done[size_t(i)]) {
                    continue;
                }
                const bool open = pages[size_t(i)]->receive(0);
                const QByteArray& in = pages[size_t(i)]->in();
                if (in.contains("\r\n\r\n")) {
                    done[size_t(i)] = true;
                    in.startsWith("HTTP/1.1 101") ? ++upgraded : ++refused;
                } else if (!open) {
                    done[size_t(i)] = true;
                    ++refused;
                }
            }
            QThread::msleep(20);
        }
        qInfo("%d pages connecting at once: %d upgraded, %d refused or reset", kPages, upgraded, refused);
        QCOMPARE(upgraded, kPages);
        pages.clear();
        QVERIFY(serves());
    }

    // Pipelined requests that mix actions answered at once with ones a worker handles: every reply comes back,
    // in the order of the requests.
    void pipelinedRepliesInOrder()
    {
        MiddlewareServer middleware;
        QString error;
        QVERIFY2(middleware.start(&error), qPrintable(error));
        KorvaneInstance::Options options;
        options.middlewarePort = middleware.port();
        options.printers = QString(); // the real printer list
        KorvaneInstance korvane(options);
        QVERIFY2(korvane.start(&error), qPrintable(error));
        constexpr int kRequests = 3000;
        QByteArray frames;
        QList<QByteArray> expected;
        for (int i = 0; i < kRequests; ++i) {
            const QByteArray id = "q" + QByteArray::number(i);
            QByteArray request;
            switch (i % 4) {
            case 0:
                request = batchInterval(id);
                break;
            case 1:
                request = "{\"actionType\":\"getPrinters\",\"requestId\":\"" + id + "\",\"version\":\"1\"}";
                break;
            case 2:
                request = "{\"actionType\":\"existsReportFile\",\"requestId\":\"" + id
                    + "\",\"version\":\"1\",\"param\":{\"productName\":\"产品\",\"companyName\":\"公司\","
                      "\"printType\":\"出库单\",\"useRange\":\"A\"}}";
                break;
            default:
                request = "{\"actionType\":\"noSuchAction\",\"requestId\":\"" + id + "\",\"version\":\"1\"}";
                break;
            }
            if (i % 4 != 3) {
                expected.append(id);
            }
            frames += clientFrame(0x81, request);
        }
        PosixClient page;
        QVERIFY(page.connect(korvane.port()));
        QVERIFY(page.sendAll(kUpgradeHead + frames, 60000));
        QList<QByteArray> received;
        bool greeted = false;
        const QDeadlineTimer deadline(120000);
        while (received.size() < expected.size() && !deadline.hasExpired() && !page.ended()) {
            page.receive(100);
            if (!greeted) {
                const qsizetype end = page.in().indexOf("\r\n\r\n");
                if (end < 0) {
                    continue;
                }
                page.in().remove(0, end + 4);
                greeted = true;
            }
            quint8 opcode = 0;
            QByteArray payload;
            while (page.takeFrame(opcode, payload)) {
                if (opcode != 1 || payload.contains("连接成功")) {
                    continue;
                }
                const qsizetype at = payload.indexOf("\"requestId\":\"") + 13;
                received.append(payload.mid(at, payload.indexOf('"', at) - at));
            }
        }
        int outOfOrder = 0;
        for (qsizetype i = 0; i < received.size(); ++i) {
            outOfOrder += received[i] != expected.value(i) ? 1 : 0;
        }
        qInfo("%d pipelined requests, %lld replies expected: %lld received, %d out of place",
            kRequests,
            qint64(expected.size()),
            qint64(received.size()),
            outOfOrder);
        QCOMPARE(received, expected);
    }

    // A client that ends its sending side right after its requests (with or without a Close first) gets every
    // reply, then the Close, then the end of the connection; a print task is stored and acknowledged.
    void halfClosedClientGetsReplies_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<int>("prints");
        QTest::newRow("one quick request") << QList<QByteArray> {batchInterval("h1")} << false << 0;
        QTest::newRow("print request") << QList<QByteArray> {printRequest("h2")} << false << 1;
        QTest::newRow("print and quick, Close first")
            << QList<QByteArray> {printRequest("h3"), batchInterval("h4")} << true << 1;
        QTest::newRow("slow print request")
            << QList<QByteArray> {largePrintRequest("h5", 20000), batchInterval("h6")} << false << 1;
    }

    void halfClosedClientGetsReplies()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(bool, closeFirst);
        QFETCH(int, prints);
        const auto callsBefore = korvane().tesslingCalls().size();
        PosixClient page;
        QVERIFY(page.connect(korvane().port()));
        QByteArray bytes = kUpgradeHead;
        for (const QByteArray& request : std::as_const(requests)) {
            bytes += clientFrame(0x81, request);
        }
        if (closeFirst) {
            bytes += clientFrame(0x88, QByteArray("\x03\xE8", 2));
        }
        QVERIFY(page.sendAll(bytes));
        page.shutdownSending();
        const QDeadlineTimer deadline(kWaitMs);
        while (!page.ended() && !deadline.hasExpired()) {
            page.receive(100);
        }
        QVERIFY2(page.ended(), "Korvane did not end the connection");
        const qsizetype end = page.in().indexOf("\r\n\r\n");
        QVERIFY(end > 0);
        page.in().remove(0, end + 4);
        QList<QByteArray> texts;
        int closeCode = 0;
        quint8 opcode = 0;
        QByteArray payload;
        while (page.takeFrame(opcode, payload)) {
            if (opcode == 1) {
                texts.append(payload);
            } else if (opcode == 8) {
                closeCode = payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
                break;
            }
        }
        QCOMPARE(texts.size(), requests.size() + 1); // the greeting first
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const QByteArray& request = requests[i];
            const qsizetype idAt = request.indexOf("\"requestId\":");
            const QByteArray id = request.mid(idAt, request.indexOf(',', idAt) - idAt);
            QVERIFY2(texts[i + 1].contains(id) && texts[i + 1].contains("\"result\":true"), texts[i + 1].constData());
        }
        QCOMPARE(closeCode, 1000);
        qInfo("half-closed after %lld requests: %lld replies received, then Close %d",
            qint64(requests.size()),
            qint64(texts.size() - 1),
            closeCode);
        QTRY_COMPARE_WITH_TIMEOUT(korvane().tesslingCalls().size(), callsBefore + prints, kWaitMs);
    }

    // Qt's own client closes its socket entirely right after its Close, so it cannot read a reply; the request
    // it sent first is handled all the same, and the service goes on.
    void qtClientClosingAtOnce()
    {
        const auto callsBefore = korvane().tesslingCalls().size();
        QWebSocket page;
        int texts = 0;
        connect(&page, &QWebSocket::textMessageReceived, &page, [&texts] { ++texts; });
        page.open(QUrl(korvane().url()));
        QTRY_COMPARE_WITH_TIMEOUT(texts, 1, kWaitMs);
        page.sendTextMessage(QString::fromUtf8(printRequest("qt")));
        page.close();
        QTRY_COMPARE_WITH_TIMEOUT(page.state(), QAbstractSocket::UnconnectedState, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(korvane().tesslingCalls().size(), callsBefore + 1, kWaitMs);
        QVERIFY(serves());
    }

    // SIGTERM while pages send print requests: Korvane ends soon, every stored task was answered, and every
    // request without a reply was dropped before it was stored.
    void quitUnderLoad()
    {
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        constexpr int pages = 8;
        constexpr int perPage = 200;
        std::vector<std::unique_ptr<RawPage>> clients;
        for (int p = 0; p < pages; ++p) {
            clients.push_back(std::make_unique<RawPage>());
            QVERIFY(clients.back()->open(korvane.port()));
            QByteArray burst;
            for (int i = 0; i < perPage; ++i) {
                burst += clientFrame(0x81, printRequest("p" + QByteArray::number(p) + "-" + QByteArray::number(i)));
            }
            clients.back()->send(burst);
        }
        // Let some be answered, then ask Korvane to end.
        QTRY_VERIFY_WITH_TIMEOUT(korvane.tesslingCalls().size() >= 20, kWaitMs);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(korvane.process().processId()), SIGTERM);
        int answered = 0;
        int succeeded = 0;
        int goingAway = 0;
        for (auto& client : clients) {
            quint8 opcode = 0;
            QByteArray payload;
            while (client->nextFrame(opcode, payload)) {
                if (opcode == 8) {
                    goingAway += payload.startsWith("\x03\xE9");
                    break;
                }
                ++answered;
                succeeded += payload.startsWith("{\"result\":true");
            }
        }
        QVERIFY(korvane.process().waitForFinished(30000));
        const qint64 endedMs = clock.elapsed();
        qInfo("SIGTERM with %d print requests sent: %d answered (%d stored), Korvane ended after %lld ms",
            pages * perPage,
            answered,
            succeeded,
            endedMs);
        QCOMPARE(korvane.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(answered < pages * perPage, "every request was handled: the quit came too late to test anything");
        QCOMPARE(goingAway, pages);
        QCOMPARE(korvane.printRows().size(), succeeded);
        QCOMPARE(korvane.tesslingCalls().size(), succeeded);
    }

    // kill -9 right after the reply: the acknowledged task's row and parcel are there, and load.
    void acknowledgedTaskSurvivesKill()
    {
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        RawPage page;
        QVERIFY(page.open(korvane.port()));
        page.send(clientFrame(0x81, printRequest("kept")));
        QVERIFY(page.nextText().startsWith("{\"result\":true"));
        ::kill(pid_t(korvane.process().processId()), SIGKILL);
        QVERIFY(korvane.process().waitForFinished(kWaitMs));
        const auto rows = korvane.printRows();
        QCOMPARE(rows.size(), 1);
        TQBParcel parcel;
        QVERIFY(parcel.loadFromFile(rows.first().second));
        QCOMPARE(parcel.getText(u"PrintType"_s), u"出库单"_s);
        QCOMPARE(korvane.tesslingCalls().value(0).section(u' ', 2), QString::number(rows.first().first));
    }

    // ---- the executor ----------------------------------------------------------------------------------

    // The executor gets no descriptor of Korvane's (sockets, database) and never stays behind as a zombie.
    void executorInheritsNothing()
    {
        KorvaneInstance::Options options;
        options.installTessling = false;
        options.prepare = [](TestUtil::ProgramFolder& folder) {
            const QString target = folder.filePath(u"Tessling"_s);
            QFile::copy(QStringLiteral(KORVANE_TEST_BIN_DIR "/descriptor_stub"), target);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        RawPage page;
        QVERIFY(page.open(korvane.port()));
        constexpr int tasks = 20;
        for (int i = 0; i < tasks; ++i) {
            page.send(clientFrame(0x81, printRequest("t" + QByteArray::number(i))));
            QVERIFY(page.nextText().startsWith("{\"result\":true"));
        }
        const QDir folder(korvane.folder().path());
        QTRY_COMPARE_WITH_TIMEOUT(folder.entryList({u"descriptors-*.txt"_s}).size(), tasks, kWaitMs);
        for (const QString& name : folder.entryList({u"descriptors-*.txt"_s})) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray fds = file.readAll();
            QVERIFY2(fds.isEmpty() || fds == "0\n" || fds == "0\n1\n" || fds == "0\n1\n2\n", fds.constData());
        }
        // None of them is Korvane's child, finished or not.
        const QString korvanePid = QString::number(korvane.process().processId());
        for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            QFile status(u"/proc/"_s + entry + u"/status"_s);
            if (!status.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("PPid:")) {
                    QVERIFY2(QString::fromLatin1(line.mid(5).trimmed()) != korvanePid,
                        qPrintable(u"process %1 is Korvane's child"_s.arg(entry)));
                }
            }
        }
    }

    // A task whose row cannot be stored answers "调用异常" and leaves no task file behind.
    void unstoredTaskLeavesNoFile()
    {
        KorvaneInstance::Options options;
        options.prepare = refuseTaskRows;
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        RawPage page;
        QVERIFY(page.open(korvane.port()));
        for (int i = 0; i < 3; ++i) {
            page.send(clientFrame(0x81, printRequest("r" + QByteArray::number(i))));
            const QByteArray reply = page.nextText();
            QVERIFY2(reply.startsWith("{\"result\":false") && reply.contains("调用异常"), reply.constData());
        }
        QCOMPARE(QDir(korvane.folder().filePath(u"temp"_s)).entryList(QDir::Files), QStringList());
        QVERIFY(korvane.tesslingCalls().isEmpty());
    }
};

QTEST_MAIN(TestKorvaneTransport)
#include "tst_korvanetransport.moc"
