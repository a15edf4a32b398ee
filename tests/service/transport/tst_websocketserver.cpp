// Service start and stop rules of TWebSocketServer, on real sockets (loopback only).
#include "service/transport/TWebSocketServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

using StartError = TWebSocketServer::StartError;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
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
