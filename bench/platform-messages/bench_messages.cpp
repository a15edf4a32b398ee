// Prints figures for window messages: sends between processes (the program starts a copy of itself with --peer
// as the other process), copy data of several sizes, and sends from a worker thread to a main-thread window.

#include "platform/messages/TMessageWindow.h"
#include "platform/messages/WindowMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

using namespace WinMsg;

namespace
{

// The child side when started with --peer. Its window answers a message with wParam + lParam and
// copy data with the data's byte count. It prints its handle as a decimal line for the parent,
// then runs the event loop until it is killed.
int runPeer()
{
    TMessageWindow window(QStringLiteral("bench peer"));
    window.setMessageHandler([](UINT, WPARAM wParam, LPARAM lParam) -> LRESULT { return LRESULT(wParam) + lParam; });
    window.setCopyDataHandler([](HWND, quintptr, const QByteArray& data) -> LRESULT { return data.size(); });
    std::printf("%u\n", window.handle());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Prints time per call and, when bytes > 0, throughput as bytes × count / seconds in MiB/s. For
// example, 200 sends of 1 MiB in 100 ms gives 2000 MiB/s.
void report(const char* what, int count, qint64 nsecs, qint64 bytes = 0)
{
    const double secs = double(nsecs) / 1e9;
    std::printf("%-44s %8d in %8.3f ms: %9.1f us each", what, count, secs * 1e3, secs * 1e6 / count);
    if (bytes > 0) {
        std::printf(", %8.1f MiB/s", double(bytes) * count / (1024.0 * 1024.0) / secs);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--peer"))) {
        return runPeer();
    }
    QTemporaryDir dir;
    // Set before the peer starts; the peer inherits the environment, so both processes use the
    // same message folder.
    qputenv("KORVANE_MSG_DIR", QFile::encodeName(dir.path()));

    QProcess peer;
    peer.start(app.applicationFilePath(), {QStringLiteral("--peer")});
    if (!peer.waitForReadyRead(10000)) {
        std::fprintf(stderr, "peer did not start\n");
        return 1;
    }
    // The peer's first stdout line is its window handle.
    const HWND target = HWND(peer.readLine().trimmed().toUInt());

    QElapsedTimer timer;
    constexpr int Sends = 5000;
    timer.start();
    for (int i = 0; i < Sends; ++i) {
        // With lParam 1 the peer answers i + 1. Any other value ends the benchmark with exit code
        // 1.
        if (sendMessage(target, 0x401, WPARAM(i), 1) != i + 1) {
            std::fprintf(stderr, "wrong answer\n");
            return 1;
        }
    }
    report("send to another process", Sends, timer.nsecsElapsed());

    // start() resets the timer, so each step is timed on its own.
    timer.start();
    for (int i = 0; i < Sends; ++i) {
        // Posts do not wait for an answer, so this times only handing the messages off.
        postMessage(target, 0x401, WPARAM(i), 1);
    }
    report("post to another process", Sends, timer.nsecsElapsed());

    timer.start();
    constexpr int Finds = 500;
    for (int i = 0; i < Finds; ++i) {
        findWindow(QStringLiteral("bench peer"));
    }
    report("findWindow with one window", Finds, timer.nsecsElapsed());

    for (const qsizetype size : {qsizetype(1024), qsizetype(1024 * 1024), qsizetype(32 * 1024 * 1024)}) {
        const QByteArray data(size, 'x');
        // Uses 5 sends for the 32 MiB size and 200 for the smaller ones.
        const int count = size >= 32 * 1024 * 1024 ? 5 : 200;
        timer.start();
        for (int i = 0; i < count; ++i) {
            sendCopyData(target, 0, 0, data);
        }
        const QByteArray label = "copy data of " + QByteArray::number(size / 1024) + " KiB";
        report(label.constData(), count, timer.nsecsElapsed(), size);
    }

    TMessageWindow local;
    local.setMessageHandler([](UINT, WPARAM wParam, LPARAM) -> LRESULT { return LRESULT(wParam); });
    const HWND localHandle = local.handle();
    qint64 workerNsecs = 0;
    // The window lives on the main thread, so it can answer only while QCoreApplication::exec
    // runs. The worker therefore sends during exec and quits the loop when done. workerNsecs is
    // read only after wait().
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < Sends; ++i) {
            sendMessage(localHandle, 1, WPARAM(i), 0);
        }
        workerNsecs = t.nsecsElapsed();
        QCoreApplication::quit();
    }));
    worker->start();
    QCoreApplication::exec();
    worker->wait();
    report("send from a worker to a main-thread window", Sends, workerNsecs);

    peer.kill();
    peer.waitForFinished();
    return 0;
}
