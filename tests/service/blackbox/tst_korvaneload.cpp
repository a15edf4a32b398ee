// A real Korvane under connections that take what it sends and never read it: a crowd flooding pings, large
// requests whose replies nobody reads. Each test runs its own Korvane, so that its memory figures start clean;
// the figures are printed beside their bounds. The load is loopback only, bounded in count and in time.
#include "KorvaneHarness.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

constexpr qint64 kMiB = 1024; // in KiB, as /proc gives memory
constexpr int kAnswerWithinMs = 3000; // a page is served within this while the load lasts
constexpr qint64 kPeakGrowthKib = 256 * kMiB; // what the load may add at its peak
constexpr qint64 kLeftAfterKib = 64 * kMiB; // what may be left 5 s after the load has gone
constexpr int kSettleMs = 5000;

const QByteArray kUpgradeHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

/// A masked client frame (zero mask, so the payload goes as it is) with @p first as FIN and opcode.
QByteArray frame(char first, const QByteArray& payload)
{
    QByteArray bytes(1, first);
    if (payload.size() < 126) {
        bytes.append(char(0x80 | payload.size()));
    } else {
        bytes.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.append(char((quint64(payload.size()) >> shift) & 0xFF));
        }
    }
    return bytes + QByteArray(4, '\0') + payload;
}

/// A connection on a plain non-blocking socket with a small receive buffer, that never reads.
class Hog
{
public:
    Hog() = default;
    Hog(const Hog&) = delete;
    Hog& operator=(const Hog&) = delete;
    ~Hog()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    /// Connects (the receive buffer made small first) and queues the upgrade head. @return false on failure.
    bool open(quint16 port)
    {
        m_fd = TestUtil::connectLoopback(port, 4096);
        if (m_fd < 0 || ::fcntl(m_fd, F_SETFL, O_NONBLOCK) != 0) {
            return false;
        }
        return ::send(m_fd, kUpgradeHead.constData(), size_t(kUpgradeHead.size()), MSG_NOSIGNAL) == kUpgradeHead.size();
    }

    /// Sends what the kernel takes now of @p bytes from the offset reached so far; with @p cycle, the bytes
    /// repeat without end. @return the bytes taken, -1 once the connection is gone
    qint64 push(const QByteArray& bytes, bool cycle)
    {
        if (m_offset >= bytes.size()) {
            return 0;
        }
        const ssize_t sent =
            ::send(m_fd, bytes.constData() + m_offset, size_t(bytes.size() - m_offset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        m_offset += sent;
        if (cycle) {
            m_offset %= bytes.size();
        }
        return sent;
    }

    bool pushedAll(const QByteArray& bytes) const
    {
        return m_offset >= bytes.size();
    }

    /// @return true once the server has closed the connection (seen without reading what waits in it).
    bool closedByPeer() const
    {
        pollfd entry {m_fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

private:
    int m_fd = -1;
    qsizetype m_offset = 0;
};

/// A Korvane of its own under a load: new pages ask for something again and again, and the slowest answer
/// and Korvane's memory (at the start, at the peak, once the load has gone) are kept.
class Watch
{
public:
    explicit Watch(const KorvaneInstance::Options& options = {})
        : m_korvane(options)
    {
    }

    /// Starts Korvane and asks a first page. @return false with @p error when it did not start.
    bool start(QString* error)
    {
        if (!m_korvane.start(error)) {
            return false;
        }
        m_pid = m_korvane.process().processId();
        ask();
        startKib = statusKib(m_pid, "VmRSS:");
        return true;
    }

    quint16 port() const
    {
        return m_korvane.port();
    }

    /// One page: /hello, then a WebSocket request on a new connection.
    void ask()
    {
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        const bool hello = rawHttp(port(), "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", &closed).endsWith("hello world");
        ServiceClient page;
        const bool served = page.open(u"ws://127.0.0.1:%1/"_s.arg(port()))
            && page.request("{\"actionType\":\"getBatchInterval\",\"requestId\":\"w\",\"version\":\"1\"}")
                   .contains("\"requestId\":\"w\"");
        slowestMs = qMax(slowestMs, clock.elapsed());
        failures += hello && served ? 0 : 1;
        ++asked;
    }

    /// Asks every half second for @p ms.
    void askFor(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            ask();
            QThread::msleep(500);
        }
    }

    /// The load has just gone (@p release has ended it): keeps the peak, then asks for kSettleMs and keeps
    /// the memory after.
    template <typename Release> void settle(Release release)
    {
        peakKib = statusKib(m_pid, "VmHWM:");
        release();
        askFor(kSettleMs);
        afterKib = statusKib(m_pid, "VmRSS:");
    }

    /// @return the figures as one line of text.
    QByteArray figures() const
    {
        return u"Korvane's memory %1 MiB at the start, peak %2 MiB, %3 MiB %4 s after the load (bound start + "
               "%5 MiB); %6 pages asked, slowest answer %7 ms (bound %8 ms), %9 not served"_s.arg(startKib / kMiB)
                   .arg(peakKib / kMiB)
                   .arg(afterKib / kMiB)
                   .arg(kSettleMs / 1000)
                   .arg(kLeftAfterKib / kMiB)
                   .arg(asked)
                   .arg(slowestMs)
                   .arg(kAnswerWithinMs)
                   .arg(failures)
                   .toUtf8();
    }

    qint64 startKib = 0;
    qint64 peakKib = 0;
    qint64 afterKib = 0;
    qint64 slowestMs = 0;
    int failures = 0;
    int asked = 0;

private:
    KorvaneInstance m_korvane;
    qint64 m_pid = 0;
};

} // namespace

class TestKorvaneLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Hundreds of sockets of the test's own.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // 500 connections with small receive buffers send pings as fast as Korvane takes them and never read the
    // pongs. Korvane's memory grows by less than its bound allows at the peak and is given back once they have
    // gone; a page is answered within 3 s all along.
    void crowdFloodingPings()
    {
        constexpr int kHogs = 500;
        constexpr int kFloodMs = 15000;
        Watch watch;
        QString error;
        QVERIFY2(watch.start(&error), qPrintable(error));
        std::vector<std::unique_ptr<Hog>> hogs;
        for (int i = 0; i < kHogs; ++i) {
            hogs.push_back(std::make_unique<Hog>());
            QVERIFY2(hogs.back()->open(watch.port()), qPrintable(u"connection %1"_s.arg(i)));
        }
        QByteArray pings;
        while (pings.size() < 256 * 1024) {
            pings += frame('\x89', QByteArray(125, 'p'));
        }
        std::atomic<bool> stop {false};
        std::atomic<qint64> taken {0};
        std::atomic<int> broken {0};
        std::thread flood([&] {
            while (!stop.load()) {
                qint64 round = 0;
                for (const auto& hog : hogs) {
                    const qint64 sent = hog->push(pings, true);
                    if (sent < 0) {
                        ++broken;
                    } else {
                        round += sent;
                    }
                }
                taken += round;
                if (round == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
        watch.askFor(kFloodMs);
        stop = true;
        flood.join();
        watch.settle([&] { hogs.clear(); });
        qInfo("%d connections flooding pings for %d s, %lld MiB of pings taken; peak growth bound %lld MiB. %s",
            kHogs,
            kFloodMs / 1000,
            taken.load() / (1024 * 1024),
            kPeakGrowthKib / kMiB,
            watch.figures().constData());
        QCOMPARE(broken.load(), 0);
        QCOMPARE(watch.failures, 0);
        QVERIFY2(watch.slowestMs < kAnswerWithinMs, qPrintable(u"a page waited %1 ms"_s.arg(watch.slowestMs)));
        QVERIFY2(watch.peakKib - watch.startKib < kPeakGrowthKib, "grew too much");
        QVERIFY2(watch.afterKib - watch.startKib < kLeftAfterKib, "did not give its memory back");
    }

    // 12 connections each send one 40 MB request whose requestId the reply echoes whole, and never read. Each
    // is closed once its reply has made no progress for the stall limit (shortened here), and Korvane's memory
    // comes back.
    void largeRepliesNobodyReads()
    {
        constexpr int kHogs = 12;
        constexpr int kStallMs = 3000;
        KorvaneInstance::Options options;
        options.environment = QStringList {u"KORVANE_OUTPUT_STALL_MS=%1"_s.arg(kStallMs)};
        Watch watch(options);
        QString error;
        QVERIFY2(watch.start(&error), qPrintable(error));
        const QByteArray request = frame('\x81',
            "{\"actionType\":\"getBatchInterval\",\"requestId\":\"" + QByteArray(40'000'000, 'r')
                + "\",\"version\":\"1\"}");
        std::vector<std::unique_ptr<Hog>> hogs;
        for (int i = 0; i < kHogs; ++i) {
            hogs.push_back(std::make_unique<Hog>());
            QVERIFY2(hogs.back()->open(watch.port()), qPrintable(u"connection %1"_s.arg(i)));
        }
        // Korvane reads these one after another as memory allows: send what it takes, and watch.
        QElapsedTimer clock;
        clock.start();
        const QDeadlineTimer deadline(240000);
        int closed = 0;
        qint64 lastAsk = 0;
        while (closed < kHogs && !deadline.hasExpired()) {
            closed = 0;
            for (const auto& hog : hogs) {
                if (hog->closedByPeer()) {
                    ++closed;
                } else if (!hog->pushedAll(request)) {
                    QVERIFY(hog->push(request, false) >= 0);
                }
            }
            if (clock.elapsed() - lastAsk >= 1000) {
                watch.ask();
                lastAsk = clock.elapsed();
            }
            QThread::msleep(5);
        }
        const qint64 closedAfterMs = clock.elapsed();
        watch.settle([&] { hogs.clear(); });
        qInfo("%d connections sending a 40 MB request each and reading nothing: all closed after %lld ms (stall "
              "limit %d ms). %s",
            kHogs,
            closedAfterMs,
            kStallMs,
            watch.figures().constData());
        QCOMPARE(closed, kHogs);
        QCOMPARE(watch.failures, 0);
        QVERIFY2(watch.afterKib - watch.startKib < kLeftAfterKib, "did not give its memory back");
    }
};

QTEST_MAIN(TestKorvaneLoad)
#include "tst_korvaneload.moc"
