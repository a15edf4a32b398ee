// Load generator for the local service: small requests from 1, 16 and 64 WebSocket connections on loopback,
// against the real Korvane (getBatchInterval) and against a bare echo server on the same WebSocket stack,
// which shows what the stack itself allows. Prints round trips per second and p50/p99 latency.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kSecondsPerRun = 2;
const QString kRequest = u"{\"actionType\":\"getBatchInterval\",\"requestId\":\"1\",\"version\":\"1\"}"_s;

// Echoes every text message; lives on a thread of its own, as a service's I/O would.
class EchoServer : public QObject
{
public:
    quint16 start()
    {
        m_server = new QWebSocketServer(u"echo"_s, QWebSocketServer::NonSecureMode, this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
                    socket->sendTextMessage(text);
                });
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server->serverPort();
    }

private:
    QWebSocketServer* m_server = nullptr;
};

struct Figures {
    qint64 requests = 0;
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
};

// Opens @p connections sockets; each sends, waits for the answer and sends again until the time is up.
Figures run(const QString& url, int connections, bool skipGreeting)
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<QElapsedTimer> sentAt(static_cast<size_t>(connections));
    std::vector<qint64> latenciesNs;
    latenciesNs.reserve(1 << 20);
    int open = 0;
    bool measuring = false;
    int outstanding = 0;
    for (int i = 0; i < connections; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* s = socket.get();
        auto greeted = std::make_shared<bool>(!skipGreeting);
        QObject::connect(s, &QWebSocket::connected, s, [&open, greeted] {
            if (*greeted) {
                ++open;
            }
        });
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [&, i, s, greeted](const QString&) {
            if (!*greeted) {
                *greeted = true;
                ++open;
                return;
            }
            --outstanding;
            latenciesNs.push_back(sentAt[size_t(i)].nsecsElapsed());
            if (measuring) {
                sentAt[size_t(i)].start();
                ++outstanding;
                s->sendTextMessage(kRequest);
            }
        });
        s->open(QUrl(url));
        sockets.push_back(std::move(socket));
    }
    QDeadlineTimer openDeadline(10000);
    while (open < connections && !openDeadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QElapsedTimer clock;
    clock.start();
    measuring = true;
    for (int i = 0; i < connections; ++i) {
        sentAt[size_t(i)].start();
        ++outstanding;
        sockets[size_t(i)]->sendTextMessage(kRequest);
    }
    while (clock.elapsed() < kSecondsPerRun * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    measuring = false;
    QDeadlineTimer drain(10000);
    while (outstanding > 0 && !drain.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double seconds = clock.elapsed() / 1000.0;
    for (auto& socket : sockets) {
        socket->close();
    }
    QCoreApplication::processEvents();

    Figures figures;
    figures.requests = qint64(latenciesNs.size());
    figures.perSecond = figures.requests / seconds;
    if (!latenciesNs.empty()) {
        std::sort(latenciesNs.begin(), latenciesNs.end());
        figures.p50 = latenciesNs[latenciesNs.size() / 2] / 1e6;
        figures.p99 = latenciesNs[std::min(latenciesNs.size() - 1, latenciesNs.size() * 99 / 100)] / 1e6;
    }
    return figures;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    // The bare stack: an echo server on its own thread.
    QThread echoThread;
    echoThread.start();
    EchoServer echo;
    echo.moveToThread(&echoThread);
    quint16 echoPort = 0;
    QMetaObject::invokeMethod(
        &echo, [&echo, &echoPort] { echoPort = echo.start(); }, Qt::BlockingQueuedConnection);

    // The real service in a program folder of its own (middleware server absent).
    QTemporaryDir folder;
    const QString bin = QStringLiteral(KORVANE_BIN_DIR);
    QFile::copy(bin + u"/Korvane"_s, folder.filePath(u"Korvane"_s));
    QFile::setPermissions(folder.filePath(u"Korvane"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(bin + u"/Korvane.db"_s, folder.filePath(u"Korvane.db"_s));
    const quint16 port = freePort();
    QFile config(folder.filePath(u"Config.ini"_s));
    config.open(QIODevice::WriteOnly);
    config.write("[ParamConfig]\r\nPort=" + QByteArray::number(port) + "\r\n[Config]\r\nBatchInterval=3000\r\n");
    config.close();
    QDir(folder.path()).mkpath(u"msg"_s);
    QProcess korvane;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KORVANE_LISTEN_ADDRESS"_s, u"127.0.0.1"_s);
    env.insert(u"KORVANE_MSG_DIR"_s, folder.filePath(u"msg"_s));
    env.insert(u"KORVANE_MW_PORT"_s, QString::number(freePort()));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    korvane.setProcessEnvironment(env);
    korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvane.start(folder.filePath(u"Korvane"_s), {});
    bool up = false;
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && !up; QThread::msleep(50)) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        up = probe.waitForConnected(500);
    }
    if (!up) {
        std::fprintf(stderr, "Korvane did not open port %u\n", unsigned(port));
        return 1;
    }

    std::printf("# loopback, one client thread, %d s per line, request %s\n", kSecondsPerRun, qPrintable(kRequest));
    std::printf("%-8s %11s %10s %10s %9s %9s\n", "server", "connections", "requests", "per second", "p50 ms", "p99 ms");
    // Optional arguments: connection counts to run (default 1 16 64).
    QList<int> counts;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        counts.append(arg.toInt());
    }
    if (counts.isEmpty()) {
        counts = {1, 16, 64};
    }
    int failures = 0;
    for (const int connections : counts) {
        for (const bool service : {false, true}) {
            const QString url = service ? u"ws://127.0.0.1:%1/"_s.arg(port) : u"ws://127.0.0.1:%1/"_s.arg(echoPort);
            const Figures f = run(url, connections, service);
            failures += f.requests == 0;
            std::printf("%-8s %11d %10lld %10.0f %9.3f %9.3f\n",
                service ? "Korvane" : "echo",
                connections,
                static_cast<long long>(f.requests),
                f.perSecond,
                f.p50,
                f.p99);
            std::fflush(stdout);
        }
    }
    korvane.kill();
    korvane.waitForFinished();
    echoThread.quit();
    echoThread.wait();
    return failures ? 1 : 0;
}
