// The picture client's reading of an answer, against a hostile server of this test's own on loopback: the caps
// on the head and the body, the deadline of the whole call, bare LF line ends, folded header lines and
// Content-Length values that disagree.
#include "upload/HttpPost.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

/// What the server does once it has read a whole request: it writes head, then drip every dripMs (dripCount
/// times; -1 for as long as the client listens), then closes the connection when close is set.
struct Hostile {
    QByteArray head;
    QByteArray drip;
    int dripMs = 1;
    int dripCount = 0;
    bool close = true;
};
Q_DECLARE_METATYPE(Hostile)

namespace
{

/// A server on 127.0.0.1 that answers every request by its script and counts the requests.
class HostileServer : public QObject
{
public:
    bool start()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &HostileServer::onConnection);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const
    {
        return QUrl(u"http://127.0.0.1:%1/bind"_s.arg(m_server.serverPort()));
    }

    Hostile script;
    int requests = 0;

private:
    void onConnection()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] {
                m_seen.remove(socket);
                m_answered.remove(socket);
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    }

    void onReadyRead(QTcpSocket* socket)
    {
        QByteArray& seen = m_seen[socket];
        seen += socket->readAll();
        const qsizetype end = seen.indexOf("\r\n\r\n");
        const qsizetype at = seen.toLower().indexOf("\r\ncontent-length:");
        if (end < 0 || at < 0 || m_answered.contains(socket)) {
            return;
        }
        const qsizetype lineEnd = seen.indexOf("\r\n", at + 2);
        const qsizetype length = seen.mid(at + 17, lineEnd - at - 17).trimmed().toLongLong();
        if (seen.size() < end + 4 + length) {
            return;
        }
        m_answered.insert(socket);
        ++requests;
        play(socket);
    }

    void play(QTcpSocket* socket)
    {
        socket->write(script.head);
        if (script.dripCount == 0) {
            if (script.close) {
                socket->disconnectFromHost();
            }
            return;
        }
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, timer, left = script.dripCount, s = script]() mutable {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            socket->write(s.drip);
            if (left > 0 && --left == 0) {
                timer->stop();
                if (s.close) {
                    socket->disconnectFromHost();
                }
            }
        });
        timer->start(script.dripMs);
    }

    QHash<QTcpSocket*, QByteArray> m_seen;
    QSet<QTcpSocket*> m_answered;
    QTcpServer m_server; // the last member: its sockets go first, while the tables above still stand
};

Hostile answer(const QByteArray& head, bool close = false)
{
    Hostile h;
    h.head = head;
    h.close = close;
    return h;
}

Hostile dripping(const QByteArray& head, const QByteArray& drip, int count = -1, int everyMs = 1)
{
    Hostile h;
    h.head = head;
    h.drip = drip;
    h.dripCount = count;
    h.dripMs = everyMs;
    h.close = false;
    return h;
}

const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

} // namespace

class TestUploadHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileAnswers_data();
    void hostileAnswers();

private:
    HostileServer m_server;
};

void TestUploadHttp::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestUploadHttp::hostileAnswers_data()
{
    QTest::addColumn<Hostile>("script");
    QTest::addColumn<int>("deadlineMs"); // of the whole call; the read time-out is 5 s
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("expected"); // the body when answered, else a part of the error
    QTest::addColumn<int>("status");

    // Most connections stay open: only the answer's own framing can end those calls before the read time-out.
    // --- line ends: a bare LF ends a line as CR LF does ---
    QTest::newRow("bare LF line ends") << answer("HTTP/1.1 200 OK\nContent-Length: 2\n\n{}") << 20000 << true << u"{}"_s
                                       << 200;
    QTest::newRow("CR LF and bare LF mixed")
        << answer("HTTP/1.1 201 Created\r\nContent-Type: application/json\nContent-Length: 2\n\r\n{}") << 20000 << true
        << u"{}"_s << 201;
    QTest::newRow("chunks with bare LF") << answer("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\n{}\n0\n\n")
                                         << 20000 << true << u"{}"_s << 200;

    // --- Content-Length: one value, however often it is given ---
    QTest::newRow("one length in two fields")
        << answer(kOk + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}") << 20000 << true << u"{}"_s << 200;
    QTest::newRow("one length listed twice")
        << answer(kOk + "Content-Length: 2, 2\r\n\r\n{}") << 20000 << true << u"{}"_s << 200;
    QTest::newRow("chunked overrides the length")
        << answer(kOk + "Content-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n") << 20000 << true
        << u"{}"_s << 200;
    QTest::newRow("two different lengths") << answer(kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}") << 20000
                                           << false << u"不同的Content-Length"_s << 200;
    QTest::newRow("two different lengths in one field")
        << answer(kOk + "Content-Length: 3, 2\r\n\r\n{}") << 20000 << false << u"不同的Content-Length"_s << 200;
    QTest::newRow("length with a sign") << answer(kOk + "Content-Length: +2\r\n\r\n{}") << 20000 << false
                                        << u"Content-Length无效"_s << 200;

    // --- folded and broken header lines ---
    QTest::newRow("folded Transfer-Encoding")
        << answer(kOk + "Transfer-Encoding:\r\n chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true) << 20000 << false
        << u"折行"_s << -1;
    QTest::newRow("folded field with a tab")
        << answer(kOk + "X-Note: a\r\n\tb\r\nContent-Length: 2\r\n\r\n{}") << 20000 << false << u"折行"_s << -1;
    QTest::newRow("bare CR inside a field")
        << answer(kOk + "X-Note: a\rb\r\nContent-Length: 2\r\n\r\n{}") << 20000 << false << u"无效字符"_s << -1;
    QTest::newRow("transfer coding not asked for")
        << answer(kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n") << 20000 << false
        << u"传输编码不受支持：gzip, chunked"_s << 200;

    // --- caps: 64 KiB of head (interim heads and trailers included), 4 MiB of body ---
    QTest::newRow("endless header line") << dripping(kOk + "X-Filler: ", QByteArray(8192, 'a')) << 20000 << false
                                         << u"头部超过64 KiB"_s << -1;
    QTest::newRow("endless header fields")
        << dripping(kOk, QByteArray("X-Filler: a\r\n").repeated(600)) << 20000 << false << u"头部超过64 KiB"_s << -1;
    QTest::newRow("endless interim answers") << dripping({}, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(300))
                                             << 20000 << false << u"头部超过64 KiB"_s << -1;
    QTest::newRow("endless chunk size line")
        << dripping(kChunked, QByteArray(8192, '0')) << 20000 << false << u"分块行过长"_s << 200;
    QTest::newRow("endless trailer") << dripping(kChunked + "0\r\n", QByteArray("X-Sum: 1\r\n").repeated(800)) << 20000
                                     << false << u"头部超过64 KiB"_s << 200;
    QTest::newRow("declared length over the cap")
        << answer(kOk + "Content-Length: 4194305\r\n\r\n{}") << 20000 << false << u"内容超过4 MiB"_s << 200;
    QTest::newRow("endless chunks") << dripping(kChunked, "10000\r\n" + QByteArray(65536, 'b') + "\r\n") << 20000
                                    << false << u"内容超过4 MiB"_s << 200;
    QTest::newRow("endless body up to the end")
        << dripping(kOk + "\r\n", QByteArray(65536, 'c')) << 20000 << false << u"内容超过4 MiB"_s << 200;
    QTest::newRow("body of exactly the cap")
        << answer(kOk + "Content-Length: 4194304\r\n\r\n" + QByteArray(4194304, 'd')) << 20000 << true
        << QString(4194304, u'd') << 200;

    // --- the deadline: never silent for long, never done ---
    QTest::newRow("a byte now and then") << dripping(kOk + "Content-Length: 1000\r\n\r\n", "x", -1, 100) << 1500
                                         << false << u"1500毫秒内传完"_s << 200;
    QTest::newRow("slow but whole in time")
        << dripping(kOk + "Content-Length: 10\r\n\r\n", "x", 10, 50) << 20000 << true << u"xxxxxxxxxx"_s << 200;
}

void TestUploadHttp::hostileAnswers()
{
    QFETCH(Hostile, script);
    QFETCH(int, deadlineMs);
    QFETCH(bool, answered);
    QFETCH(QString, expected);
    QFETCH(int, status);
    m_server.script = script;
    m_server.requests = 0;
    HttpPost::Limits limits;
    limits.readTimeoutMs = 5000;
    limits.deadlineMs = deadlineMs;
    const HttpPost::Result result = HttpPost::post(m_server.url(), "text/plain", "picture", limits);
    QCOMPARE(m_server.requests, 1);
    QVERIFY2(result.answered == answered, qPrintable(result.error));
    QCOMPARE(result.status, status);
    if (answered) {
        QCOMPARE(QString::fromLatin1(result.body), expected);
    } else {
        // A framing fault or a cap is reported as such, not as the read time-out it used to become.
        QVERIFY2(result.error.contains(expected), qPrintable(result.error));
        QVERIFY(result.body.isEmpty());
    }
}

QTEST_MAIN(TestUploadHttp)
#include "tst_upload_http.moc"
