// The real mwserver process driven over a raw socket, as a faulty client could drive it.
#include "MwTestServer.h"
#include "middleware/protocol/MwProtocol.h"

#include <QTcpSocket>
#include <QTest>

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
        login[u"Digest"_s] = Mw::loginDigest(
            u"W9kr84705213"_s, u"Q3tp#4m8k^2_7hd11rzx90"_s, hello.value(u"Nonce"_s).toByteArray());
        m_socket.write(Mw::encodeFrame(login));
        QCborMap reply;
        return readFrame(reply) && reply.value(u"Success"_s).toBool();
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

} // namespace

class TestMwSession : public QObject
{
    Q_OBJECT

private slots:
    void clientNotReadingHoldsFurtherRequests();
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

QTEST_GUILESS_MAIN(TestMwSession)
#include "tst_mwsession.moc"
