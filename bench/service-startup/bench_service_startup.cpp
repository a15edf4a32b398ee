// Starts the real Korvane several times in a fresh program folder and prints the time from the process start
// until /hello answers on its port, then its resident memory (VmRSS) after a few idle seconds. The last run then
// sends one print request with a JSON data set of 100,000 rows x 10 fields (about 28 MB) and prints the peak
// memory against the request's size and the memory held once idle against the fresh figure, second by second.
#include "KorvaneBench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kRuns = 7;
constexpr int kIdleMs = 3000;

bool helloAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200)) {
        return false;
    }
    socket.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(1000)) {
        answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer.endsWith("hello world");
}

/// @return the figure of @p field ("VmRSS:", "VmHWM:") in /proc/<pid>/status, in KiB; -1 when unreadable.
qint64 statusKib(qint64 pid, const QByteArray& field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

qint64 residentKib(qint64 pid)
{
    return statusKib(pid, "VmRSS:");
}

/// The print request of the memory row: 100,000 rows of 10 fields.
QByteArray largeRequest()
{
    QByteArray rows;
    rows.reserve(30 * 1024 * 1024);
    for (int r = 0; r < 100000; ++r) {
        rows += r ? ",{" : "{";
        for (int f = 0; f < 10; ++f) {
            rows += (f ? ",\"field" : "\"field") + QByteArray::number(f) + "\":\"value of cell "
                + QByteArray::number(r * 10 + f) + "\"";
        }
        rows += '}';
    }
    return "{\"actionType\":\"toPrint\",\"requestId\":\"big\",\"version\":\"1\",\"param\":{\"productName\":\"p\","
           "\"companyName\":\"c\",\"printType\":\"t\",\"useRange\":\"u\",\"datasetList\":{\"dataset1\":["
        + rows + "]}}}";
}

/// Sends @p text as one masked text frame on a fresh WebSocket and waits for the reply.
/// @return false when the upgrade or the reply failed
bool sendAndWait(quint16 port, const QByteArray& text)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    socket.write("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray frame("\x81\xFF", 2);
    for (int shift = 56; shift >= 0; shift -= 8) {
        frame.append(char((quint64(text.size()) >> shift) & 0xFF));
    }
    frame.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
    socket.write(frame + text);
    QByteArray in;
    // The 101 answer, the greeting frame, then the reply frame.
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        in += socket.readAll();
        const qsizetype head = in.indexOf("\r\n\r\n");
        if (head >= 0 && in.indexOf("\"requestId\":\"big\"", head) >= 0) {
            return true;
        }
    }
    return false;
}

struct Run {
    double startMs = -1;
    qint64 rssKib = -1;
    qint64 requestBytes = 0;
    qint64 peakKib = -1;
    std::vector<qint64> afterKib; ///< resident memory 1, 2, ... seconds after the reply
};

Run runOnce(bool measureMemory)
{
    Run run;
    QTemporaryDir folder;
    const QString program = folder.filePath(u"Korvane"_s);
    const quint16 port = KorvaneBench::freePort();
    // The executor: a stub that ends at once.
    if (!KorvaneBench::prepareFolder(folder, port, QCoreApplication::applicationDirPath() + u"/bench_exit_stub"_s)) {
        return run;
    }
    QProcess korvane;
    korvane.setProcessEnvironment(KorvaneBench::environment(folder));
    korvane.setWorkingDirectory(folder.path());
    korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    korvane.start(program, {});
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && korvane.state() != QProcess::NotRunning) {
        if (helloAnswers(port)) {
            run.startMs = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(2);
    }
    if (run.startMs >= 0 && measureMemory) {
        QThread::msleep(kIdleMs);
        run.rssKib = residentKib(korvane.processId());
        const QByteArray request = largeRequest();
        run.requestBytes = request.size();
        if (sendAndWait(port, request)) {
            run.peakKib = statusKib(korvane.processId(), "VmHWM:");
            for (int second = 1; second <= 5; ++second) {
                QThread::msleep(1000);
                run.afterKib.push_back(residentKib(korvane.processId()));
            }
        }
    }
    korvane.terminate();
    korvane.waitForFinished(10000);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<double> times;
    qint64 rss = -1;
    Run last;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = runOnce(i == kRuns - 1);
        last = run;
        if (run.startMs < 0) {
            std::fprintf(stderr, "Korvane did not answer on its port\n");
            return 1;
        }
        times.push_back(run.startMs);
        rss = std::max(rss, run.rssKib);
    }
    std::sort(times.begin(), times.end());
    std::printf("Korvane start to listening (%d runs, offscreen, middleware down): min %.1f ms, median %.1f ms, "
                "max %.1f ms\n",
        kRuns,
        times.front(),
        times[times.size() / 2],
        times.back());
    std::printf("Korvane idle resident memory %d s after start: %.1f MiB\n", kIdleMs / 1000, double(rss) / 1024.0);
    if (last.peakKib < 0) {
        std::fprintf(stderr, "the large request got no reply\n");
        return 1;
    }
    std::printf("large request %.1f MB: peak resident memory %.1f MiB = %.2fx the request\n",
        double(last.requestBytes) / 1e6,
        double(last.peakKib) / 1024.0,
        double(last.peakKib) * 1024.0 / double(last.requestBytes));
    for (size_t i = 0; i < last.afterKib.size(); ++i) {
        std::printf("  %zu s after the reply: %.1f MiB = %.2fx the fresh figure\n",
            i + 1,
            double(last.afterKib[i]) / 1024.0,
            double(last.afterKib[i]) / double(last.rssKib));
    }
    return 0;
}
