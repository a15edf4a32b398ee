// Load figures of the local service, each beside its baseline in the same run: the real Korvane against a bare
// Qt WebSocket echo server (bench_ws_echo, a process of its own), both on loopback, in interleaved rounds so
// that the ratios hold on a busy machine. The client is plain sockets, one thread per connection, each sending
// a request and waiting for its reply.
//
// Rows: a cheap request (getBatchInterval) at 1, 16 and 64 connections; a print request (task stored and the
// executor started; the executor is a stub that ends at once) at 1 and 16 connections.
// Usage: bench_service_load [seconds per round, default 1] [rounds, default 3] [cheap|print: those rows only]
#include "KorvaneBench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// Exactly 63 bytes, so sendText puts its length in the single 7-bit length byte.
const std::string kCheap = R"({"actionType":"getBatchInterval","requestId":"1","version":"1"})";
// Kept as UTF-8 in a std::string, so size() counts bytes. That byte count is what the header line
// prints and what sendText frames. At more than 125 bytes it takes the 16-bit length form.
const std::string kPrint =
    R"({"actionType":"toPrint","requestId":"p1","version":"1","param":{"productName":"示例产品",)"
    R"("companyName":"示例公司","operator":"bench","printType":"出库单","useRange":"A",)"
    R"("printCount":1,"datasetList":{"dataset1":[{"单号":"A001","数量":3}]}}})";

// Polls until something accepts a TCP connection on the port. Each pass uses a fresh socket,
// allows 500 ms for the connect and then pauses 50 ms. The whole wait is bounded at 20 s, and
// false means nothing ever listened.
bool waitForPort(quint16 port)
{
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50)) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(500)) {
            return true;
        }
    }
    return false;
}

// One client connection on a plain socket: the handshake, masked text frames out, frames in.
class RawClient
{
public:
    // Closes only a descriptor that open assigned; the default of -1 marks a client that never
    // opened.
    ~RawClient()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // Connects on loopback, sends a fixed upgrade request and reads until the blank line that ends
    // the reply head, without checking the status or accept value. With greeting set, one unasked
    // frame is then read and dropped. main passes true for Korvane's rounds and false for the echo
    // server's.
    bool open(quint16 port, bool greeting)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Turns off Nagle, so each small frame leaves at once instead of waiting for an
        // acknowledgement. Otherwise one-request-at-a-time latency would include coalescing
        // delays.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!writeAll(head)) {
            return false;
        }
        size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return false;
            }
        }
        // Drops the head and its 4-byte CRLFCRLF terminator. Any frame bytes that arrived in the
        // same read stay in m_in for readFrame.
        m_in.erase(0, end + 4);
        std::string payload;
        return !greeting || readFrame(payload);
    }

    // Builds one final text frame: 0x81 is FIN plus opcode 1. Client frames carry the mask bit and
    // four mask bytes. For example, the 63-byte cheap request becomes 0x81, 0xBF (0x80|63), four
    // zero bytes and the payload, 69 bytes in all.
    bool sendText(const std::string& text)
    {
        std::string frame;
        frame += char(0x81);
        const size_t n = text.size();
        if (n < 126) {
            frame += char(0x80 | n);
        } else {
            frame += char(0x80 | 126);
            // For lengths of 126 and up, the length follows as 16 bits, high byte first.
            frame += char(n >> 8);
            frame += char(n & 0xff);
        }
        frame.append(4, '\0'); // a zero mask leaves the payload as it is
        frame += text;
        return writeAll(frame);
    }

    // Parses one unmasked server frame from m_in and reads more only while the buffer lacks a
    // whole frame. FIN and opcode are not examined, so each frame counts as one reply. Example:
    // second byte 126, then bytes 0x01 0x2C, gives length 300; the payload starts at offset 4 and
    // 304 bytes are consumed.
    bool readFrame(std::string& payload)
    {
        for (;;) {
            if (m_in.size() >= 2) {
                const size_t len7 = quint8(m_in[1]) & 0x7f;
                const size_t extra = len7 == 126 ? 2 : (len7 == 127 ? 8 : 0);
                if (m_in.size() >= 2 + extra) {
                    size_t length = len7;
                    if (extra) {
                        length = 0;
                        for (size_t i = 0; i < extra; ++i) {
                            length = (length << 8) | quint8(m_in[2 + i]);
                        }
                    }
                    if (m_in.size() >= 2 + extra + length) {
                        payload.assign(m_in, 2 + extra, length);
                        // Bytes past this frame stay buffered for the next call.
                        m_in.erase(0, 2 + extra + length);
                        return true;
                    }
                }
            }
            if (!fill()) {
                return false;
            }
        }
    }

private:
    // Loops over partial writes. An error or a zero-byte write returns false, which runRound
    // records as a failed connection.
    bool writeAll(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    // One blocking read of up to 64 KiB, appended to m_in. End of stream or an error returns
    // false, so a closed connection fails the waiting open or readFrame.
    bool fill()
    {
        char buffer[65536];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_in.append(buffer, size_t(n));
        return true;
    }

    int m_fd = -1;
    // Bytes read but not yet consumed, kept between calls so that a read spanning two frames loses
    // nothing.
    std::string m_in;
};

// Totals for one server and one row over all rounds: runRound adds to them and printRow reads
// them.
struct Figures {
    qint64 requests = 0;
    // Measured seconds summed over rounds, so perSecond is total requests over total measured
    // time.
    double seconds = 0;
    std::vector<qint64> latenciesNs;
    int failures = 0;

    double perSecond() const
    {
        return seconds > 0 ? requests / seconds : 0;
    }
    // The index is size*p/100, clamped to the last sample. With 1000 samples, p=99 picks index 990
    // and p=50 picks index 500. A copy is partially ordered with nth_element so the stored samples
    // stay as collected, and nanoseconds are returned as milliseconds.
    double percentile(int p) const
    {
        if (latenciesNs.empty()) {
            return 0;
        }
        std::vector<qint64> sorted = latenciesNs;
        const size_t index = std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100);
        std::nth_element(sorted.begin(), sorted.begin() + qsizetype(index), sorted.end());
        return sorted[index] / 1e6;
    }
};

// @p connections clients, each sending @p request and waiting for its reply, for @p seconds.
void runRound(quint16 port, bool greeting, int connections, const std::string& request, double seconds, Figures& into)
{
    // Set by the calling thread after the timed sleep. Workers poll it relaxed because only the
    // flag matters; join publishes their results.
    std::atomic<bool> stop {false};
    // Counts threads that finished open, successful or not, so a failed open cannot hold the start
    // barrier forever.
    std::atomic<int> ready {0};
    // One vector per thread; each thread touches only its own slot, so no lock is needed, and the
    // vectors are merged after join.
    std::vector<std::vector<qint64>> latencies {size_t(connections)};
    // Plain ints rather than vector<bool>, so threads writing different slots never share packed
    // bits.
    std::vector<int> failed(size_t(connections), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            RawClient client;
            const bool opened = client.open(port, greeting);
            ++ready;
            if (!opened) {
                failed[size_t(i)] = 1;
                return;
            }
            // No connection sends until every one has finished its handshake, so all of them load
            // the server together for the whole window.
            while (ready.load() < connections) {
                std::this_thread::yield();
            }
            std::string reply;
            // A closed loop with one request in flight per connection, so throughput is about
            // connections divided by latency.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = std::chrono::steady_clock::now();
                if (!client.sendText(request) || !client.readFrame(reply)) {
                    failed[size_t(i)] = 1;
                    return;
                }
                latencies[size_t(i)].push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count());
            }
        });
    }
    // The clock starts only after the same barrier, so handshakes fall outside the measured
    // seconds.
    while (ready.load() < connections) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    // The span runs until after join, so it covers the requests that were still in flight when
    // stop was set and are counted below.
    into.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < latencies.size(); ++i) {
        into.requests += qint64(latencies[i].size());
        into.latenciesNs.insert(into.latenciesNs.end(), latencies[i].begin(), latencies[i].end());
        into.failures += failed[i];
    }
}

// For each server: requests per second, then p50 and p99 in ms. Then Korvane's rate over the echo
// rate (0 if the echo server got none) and Korvane's p99/p50 spread. Example: 40000 and 10000
// req/s print 0.25x.
void printRow(const char* what, int connections, const Figures& echo, const Figures& korvane)
{
    std::printf("%-6s %5d | %9.0f %7.3f %7.3f | %9.0f %7.3f %7.3f | %6.2fx %6.1f\n",
        what,
        connections,
        echo.perSecond(),
        echo.percentile(50),
        echo.percentile(99),
        korvane.perSecond(),
        korvane.percentile(50),
        korvane.percentile(99),
        echo.perSecond() > 0 ? korvane.perSecond() / echo.perSecond() : 0,
        korvane.percentile(50) > 0 ? korvane.percentile(99) / korvane.percentile(50) : 0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const double seconds = args.size() > 1 ? args.at(1).toDouble() : 1.0;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    // Empty runs every row; otherwise only rows whose name equals it.
    const QString only = args.value(3);
    const QString benchDir = QCoreApplication::applicationDirPath();

    const quint16 echoPort = KorvaneBench::freePort();
    QProcess echo;
    echo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started without waiting; the echo port is polled together with Korvane's below.
    echo.start(benchDir + u"/bench_ws_echo"_s, {QString::number(echoPort)});

    // The real service in a program folder of its own, the executor a stub that ends at once.
    QTemporaryDir folder;
    const quint16 port = KorvaneBench::freePort();
    if (!KorvaneBench::prepareFolder(
            folder, port, benchDir + u"/bench_exit_stub"_s, "[Config]\r\nBatchInterval=3000\r\n")) {
        std::fprintf(stderr, "cannot prepare Korvane's folder\n");
        return 1;
    }
    QProcess korvane;
    korvane.setProcessEnvironment(KorvaneBench::environment(folder));
    korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvane.start(folder.filePath(u"Korvane"_s), {});
    // Each port gets its own wait of up to 20 s.
    if (!waitForPort(port) || !waitForPort(echoPort)) {
        std::fprintf(stderr, "Korvane (port %u) or the echo server (port %u) did not open\n", port, echoPort);
        return 1;
    }

    std::printf("# loopback, plain-socket client, one thread per connection, %d rounds of %.1f s per server, "
                "interleaved\n",
        rounds,
        seconds);
    std::printf("# cheap: %s\n# print: the same print request each time (%zu bytes), task stored, executor started\n",
        kCheap.c_str(),
        kPrint.size());
    // Two header lines padded to the widths printRow uses.
    std::printf("%-6s %5s | %-25s | %-25s | %-7s %s\n", "", "", "bare Qt echo", "Korvane", "ratio", "Korvane");
    std::printf("%-6s %5s | %9s %7s %7s | %9s %7s %7s | %7s %s\n",
        "what",
        "conns",
        "req/s",
        "p50 ms",
        "p99 ms",
        "req/s",
        "p50 ms",
        "p99 ms",
        "req/s",
        "p99/p50");
    int failures = 0;
    struct Row {
        const char* what;
        const std::string* request;
        int connections;
    };
    const Row rows[] = {
        {"cheap", &kCheap, 1},
        {"cheap", &kCheap, 16},
        {"cheap", &kCheap, 64},
        {"print", &kPrint, 1},
        {"print", &kPrint, 16},
    };
    for (const Row& row : rows) {
        if (!only.isEmpty() && only != QLatin1String(row.what)) {
            continue;
        }
        Figures echoFigures;
        Figures korvaneFigures;
        // Each round runs the echo server and then Korvane back to back, so a change in machine
        // load lands on both. Figures accumulate over all rounds.
        for (int round = 0; round < rounds; ++round) {
            // The echo server only answers and never sends first; Korvane's connections are opened
            // expecting one frame before any request.
            runRound(echoPort, false, row.connections, *row.request, seconds, echoFigures);
            runRound(port, true, row.connections, *row.request, seconds, korvaneFigures);
        }
        failures += echoFigures.failures + korvaneFigures.failures;
        printRow(row.what, row.connections, echoFigures, korvaneFigures);
    }
    // Korvane gets a terminate request and up to 10 s to exit, while the echo server is killed
    // outright. The exit status is 1 if any connection failed in any row.
    korvane.terminate();
    korvane.waitForFinished(10000);
    echo.kill();
    echo.waitForFinished();
    if (failures) {
        std::fprintf(stderr, "%d connections failed\n", failures);
    }
    return failures ? 1 : 0;
}
