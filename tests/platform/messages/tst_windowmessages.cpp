/*
 * Tests the window-message layer end to end: sends, posts and copy data between this process and a
 * msgpeer child, lookup of windows by title, sends between threads of one process, serving inside
 * a nested dialog loop, and the decimal handle format and the private message folder. Peer starts
 * msgpeer, waits for its HWND line, and the cases then match its printed MSG, COPY and SENT lines
 * against what they sent. init points the message-folder environment variable at a fresh temporary
 * folder before each case and cleanup clears it again. Peers are started within a case, so the
 * child inherits that variable and registers its window in the same folder.
 */
#include "PeerMessages.h"
#include "platform/messages/MessageWire.h"
#include "platform/messages/TMessageWindow.h"
#include "platform/messages/WindowMessages.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace WinMsg;

namespace
{

/// msgpeer running in its own process; its output lines are collected as they come.
class Peer
{
public:
    // Starts the child from the test binary's folder and blocks until it prints its handle; if the
    // child fails or stays silent for 10 s, the handle is parsed from an empty line and becomes 0,
    // which the cases check.
    explicit Peer(const QString& title, const QStringList& options = {})
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + u"/msgpeer"_s);
        m_process.setArguments(QStringList {title} + options);
        // The child's stderr goes straight to the test's stderr, so only its stdout lines reach
        // waitLine.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QByteArray line = waitLine("HWND ");
        m_handle = handleFromString(QString::fromLatin1(line.mid(5)));
    }

    // Kills a peer that is still running so a failing case leaves no process behind;
    // waitForFinished then reaps it.
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    HWND handle() const
    {
        return m_handle;
    }
    QProcess& process()
    {
        return m_process;
    }

    /// @return the next line starting with @p prefix (earlier other lines are skipped), or empty after 10 s.
    /// The calling thread does not serve its windows meanwhile.
    QByteArray waitLine(const QByteArray& prefix)
    {
        const QDeadlineTimer deadline(10000);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix)) {
                    return line;
                }
            }
            // Checked only after buffered lines are drained, so lines written just before the
            // child exited are still returned.
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                return {};
            }
            // Waits at most 100 ms at a time so the deadline and the process state are checked
            // again regularly.
            m_process.waitForReadyRead(100);
        }
    }

private:
    QProcess m_process;
    HWND m_handle = 0;
};

QByteArray sha1Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Random content, so comparing digests or bytes catches truncated, reordered or corrupted
// payloads.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

/// What a worker thread hands to the main thread's window by pointer.
struct Request {
    int input = 0;
    int output = 0;
    // Set by the handler to the thread it ran on, so the test can show the call was served on the
    // window's own thread.
    QThread* handledOn = nullptr;
};

} // namespace

class TestWindowMessages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Between processes
    void sendToPeer_data();
    void sendToPeer();
    void postToPeerKeepsOrder();
    void copyDataToPeer_data();
    void copyDataToPeer();
    void copyDataFromPeer();
    void mutualSendsDoNotDeadlock();
    void copyDataEchoedWhileSending();
    void sendGivesUpWithoutAnswer();
    void vanishedWindowAnswersZero();

    // Finding windows
    void findWindowByTitle_data();
    void findWindowByTitle();
    void findWindowSkipsKilledProcess();
    void staleEntriesAreRemoved_data();
    void staleEntriesAreRemoved();
    void findWindowFollowsTitleAndLifetime();

    // Within the process
    void workerSendsPointerToMainThread();
    void mutualSendsBetweenThreads();
    void workerSendToBusyWindowGivesUp();
    void workerSendToDestroyedWindowAnswersZero();
    void sameThreadSendIsDirect();
    void postedMessagesWaitForEventLoop();

    // Nested loops
    void servedDuringModalDialog_data();
    void servedDuringModalDialog();

    // Handles and the private folder
    void handleDecimal_data();
    void handleDecimal();
    void windowHandleRoundTrips();
    void folderIsPrivate();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();

private:
    // Recreated for each case; windows register their files under its path.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWindowMessages::init()
{
    // Each case gets its own message folder, so parallel runs and a real Korvane never meet.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before any window or Peer of the case exists, since windows in this process and in the
    // child both use it.
    qputenv("KORVANE_MSG_DIR", QFile::encodeName(m_dir->path()));
}

void TestWindowMessages::cleanup()
{
    qunsetenv("KORVANE_MSG_DIR");
    m_dir.reset();
}

// ---- Between processes ----------------------------------------------------------------------------------------

void TestWindowMessages::sendToPeer_data()
{
    QTest::addColumn<UINT>("msg");
    QTest::addColumn<WPARAM>("wParam");
    QTest::addColumn<LPARAM>("lParam");
    QTest::addColumn<LRESULT>("expected");
    QTest::addColumn<QStringList>("options");

    // The peer answers WM_QXPRINT with 2 only when wParam is 1.
    QTest::newRow("running test answers 2") << WM_QXPRINT << WPARAM(1) << LPARAM(0) << LRESULT(2) << QStringList();
    QTest::newRow("other WParam answers 0") << WM_QXPRINT << WPARAM(3) << LPARAM(0) << LRESULT(0) << QStringList();
    QTest::newRow("result computed by peer") << PeerMsg::Add << WPARAM(40) << LPARAM(2) << LRESULT(42) << QStringList();
    QTest::newRow("negative LParam and result")
        << PeerMsg::Add << WPARAM(5) << LPARAM(-8) << LRESULT(-3) << QStringList();
    // 0xFFFFFFFF + 1 = 0x100000000, so a WPARAM or result cut to 32 bits anywhere on the way would
    // fail this row.
    QTest::newRow("values beyond 32 bits")
        << PeerMsg::Add << WPARAM(0xFFFFFFFFu) << LPARAM(1) << LRESULT(0x100000000LL) << QStringList();
    QTest::newRow("window made before the application object")
        << WM_QXPRINT << WPARAM(1) << LPARAM(0) << LRESULT(2) << QStringList {u"--early"_s};
    // An unknown message is still logged and gets 0 from the peer's default branch.
    QTest::newRow("message the peer ignores") << UINT(0x7777) << WPARAM(1) << LPARAM(1) << LRESULT(0) << QStringList();
}

void TestWindowMessages::sendToPeer()
{
    QFETCH(UINT, msg);
    QFETCH(WPARAM, wParam);
    QFETCH(LPARAM, lParam);
    QFETCH(LRESULT, expected);

    QFETCH(QStringList, options);

    Peer peer(u"peer"_s, options);
    QVERIFY(peer.handle() != 0);
    QCOMPARE(sendMessage(peer.handle(), msg, wParam, lParam), expected);
    // The peer prints its MSG line before answering, so the line is already in the pipe when
    // sendMessage returns.
    QCOMPARE(peer.waitLine("MSG "),
        "MSG " + QByteArray::number(msg) + ' ' + QByteArray::number(quint64(wParam)) + ' '
            + QByteArray::number(qint64(lParam)));
}

void TestWindowMessages::postToPeerKeepsOrder()
{
    Peer peer(u"peer"_s);
    for (int i = 1; i <= 5; ++i) {
        // Each post returns without waiting for the peer to handle it.
        QVERIFY(postMessage(peer.handle(), PeerMsg::Add, WPARAM(i), LPARAM(-i)));
    }
    for (int i = 1; i <= 5; ++i) {
        // 1025 is Add (0x401); the lines must come in posting order, and the negative lParam
        // prints with its sign.
        QCOMPARE(peer.waitLine("MSG "), "MSG 1025 " + QByteArray::number(i) + " -" + QByteArray::number(i));
    }
}

void TestWindowMessages::copyDataToPeer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quintptr>("dwData");

    // The explicit length of 7 keeps the embedded and trailing zero bytes.
    QTest::newRow("binary with zero bytes") << QByteArray("\0a\0\0b\xff\0", 7) << quintptr(7);
    const QByteArray chinese = u"岚禾打印助手：中文内容"_s.toUtf8();
    QTest::newRow("Chinese text, length in dwData") << chinese << quintptr(chinese.size());
    QTest::newRow("empty") << QByteArray() << quintptr(0);
    // 9 MiB plus 3, an odd size well beyond any single small buffer.
    QTest::newRow("large payload") << randomBytes(9 * 1024 * 1024 + 3) << quintptr(99);
}

void TestWindowMessages::copyDataToPeer()
{
    QFETCH(QByteArray, data);
    QFETCH(quintptr, dwData);

    Peer peer(u"peer"_s);
    // Used only as the sender handle that the peer reports; it has no handler.
    TMessageWindow self;
    // The peer answers size plus one.
    QCOMPARE(sendCopyData(peer.handle(), self.handle(), dwData, data), LRESULT(data.size() + 1));
    // from, dwData, size, digest, and the zero byte after the data
    QCOMPARE(peer.waitLine("COPY "),
        "COPY " + QByteArray::number(self.handle()) + ' ' + QByteArray::number(quint64(dwData)) + ' '
            + QByteArray::number(data.size()) + ' ' + sha1Hex(data) + " 1");
}

void TestWindowMessages::copyDataFromPeer()
{
    Peer peer(u"peer"_s);
    TMessageWindow self;
    QByteArray received;
    HWND receivedFrom = 0;
    quintptr receivedDw = 0;
    // Runs on this thread while sendMessage below is still waiting.
    self.setCopyDataHandler([&](HWND from, quintptr dwData, const QByteArray& data) -> LRESULT {
        receivedFrom = from;
        receivedDw = dwData;
        received = data;
        return 55;
    });
    // The peer sends while this thread waits for its answer: the copy data must be served meanwhile.
    QCOMPARE(sendMessage(peer.handle(), PeerMsg::CopyBack, self.handle(), 12), LRESULT(55));
    QCOMPARE(received, QByteArray("from peer"));
    // The peer passes its own window as the sender.
    QCOMPARE(receivedFrom, peer.handle());
    QCOMPARE(receivedDw, quintptr(12));
}

void TestWindowMessages::mutualSendsDoNotDeadlock()
{
    Peer peer(u"peer"_s);
    TMessageWindow self;
    QThread* servedOn = nullptr;
    self.setMessageHandler([&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        servedOn = QThread::currentThread();
        // Any other message answers -1, so a wrong message shows up in the result.
        return msg == PeerMsg::Add ? LRESULT(wParam) + lParam : -1;
    });
    // The peer's handler sends Add(5, 1) back to us before it answers.
    QCOMPARE(sendMessage(peer.handle(), PeerMsg::AskBack, self.handle(), 5), LRESULT(1006));
    // The nested send is served by the very thread that was blocked in sendMessage.
    QCOMPARE(servedOn, QThread::currentThread());
}

void TestWindowMessages::copyDataEchoedWhileSending()
{
    Peer peer(u"peer"_s);
    TMessageWindow self;
    QByteArray echoed;
    self.setCopyDataHandler([&](HWND, quintptr, const QByteArray& data) -> LRESULT {
        echoed = data;
        return 4;
    });
    const QByteArray data = randomBytes(3 * 1024 * 1024);
    // The peer's answer is the result of its echo, so 4 shows that the 3 MiB echo was served while
    // this send waited.
    QCOMPARE(sendCopyData(peer.handle(), self.handle(), PeerMsg::EchoCopy, data), LRESULT(4));
    QCOMPARE(echoed.size(), data.size());
    QVERIFY(echoed == data);
}

void TestWindowMessages::sendGivesUpWithoutAnswer()
{
    Peer peer(u"peer"_s);
    // The peer blocks, serving nothing, until it reads a line.
    QVERIFY(postMessage(peer.handle(), PeerMsg::Block, 0, 0));
    // Once the MSG line for Block (1026) appears, the peer is inside the blocking read and serves
    // nothing.
    QCOMPARE(peer.waitLine("MSG "), QByteArray("MSG 1026 0 0"));

    // The 100 ms limit runs out while the peer is blocked, so the send gives up and answers 0.
    QCOMPARE(sendMessage(peer.handle(), PeerMsg::Add, 1, 2, 100), LRESULT(0));
    // With its last argument 0, copy data to the blocked peer also answers 0.
    QCOMPARE(sendCopyData(peer.handle(), 0, 0, QByteArray("late"), 0), LRESULT(0));
    // A post with a 100 ms limit reports failure while the peer serves nothing.
    QVERIFY(!postMessage(peer.handle(), PeerMsg::Add, 5, 6, 100));

    // Unblocks the peer's fgets so it returns to its event loop.
    peer.process().write("go\n");
    QVERIFY(peer.process().waitForBytesWritten(10000));
    // Without a limit argument the send waits for the answer, 3 + 4 = 7.
    QCOMPARE(sendMessage(peer.handle(), PeerMsg::Add, 3, 4), LRESULT(7));
    // What the sender gave up on is not handled afterwards.
    QCOMPARE(peer.waitLine("MSG "), QByteArray("MSG 1025 3 4"));
    // "y" is one byte, so the answer is 2.
    QCOMPARE(sendCopyData(peer.handle(), 0, 0, QByteArray("y")), LRESULT(2));
    // Size 1 rather than 4, so the abandoned "late" payload was never delivered.
    QVERIFY(peer.waitLine("COPY ").startsWith("COPY 0 0 1 "));
}

void TestWindowMessages::vanishedWindowAnswersZero()
{
    HWND gone = 0;
    {
        Peer peer(u"peer"_s);
        gone = peer.handle();
        // Quit answers 7 before the peer's loop ends.
        QCOMPARE(sendMessage(gone, PeerMsg::Quit, 0, 0), LRESULT(7));
        QVERIFY(peer.process().waitForFinished(10000));
        // Exit code 0 shows a normal exit through the event loop, not a kill.
        QCOMPARE(peer.process().exitCode(), 0);
    }
    QVERIFY(!isWindow(gone));
    QCOMPARE(sendMessage(gone, WM_QXPRINT, 1, 0), LRESULT(0));
    QVERIFY(!postMessage(gone, WM_QXPRINT, 1, 0));
    QCOMPARE(sendCopyData(gone, 0, 1, QByteArray("x")), LRESULT(0));
    // Handle 0 is answered with 0 as well.
    QCOMPARE(sendMessage(0, WM_QXPRINT, 1, 0), LRESULT(0));
    QDir dir(m_dir->path());
    // After a normal exit the folder holds no registration files at all.
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

// ---- Finding windows ------------------------------------------------------------------------------------------

void TestWindowMessages::findWindowByTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");

    QTest::newRow("Chinese title") << u"岚禾打印助手"_s << u"岚禾打印助手"_s << true;
    // Lookup ignores letter case.
    QTest::newRow("letter case ignored") << u"Print Helper"_s << u"PRINT helper"_s << true;
    // A partial title does not match; only the whole title does.
    QTest::newRow("other title") << u"岚禾打印助手"_s << u"打印助手"_s << false;
    QTest::newRow("empty query") << u"岚禾打印助手"_s << QString() << false;
    // "-" makes the peer untitled, and an empty query does not find it.
    QTest::newRow("untitled window") << u"-"_s << QString() << false;
}

void TestWindowMessages::findWindowByTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, query);
    QFETCH(bool, found);

    Peer peer(title);
    QVERIFY(peer.handle() != 0);
    QCOMPARE(findWindow(query), found ? peer.handle() : HWND(0));
    // The window stays alive after lookup.
    QVERIFY(isWindow(peer.handle()));
}

void TestWindowMessages::findWindowSkipsKilledProcess()
{
    Peer killed(u"岚禾打印助手"_s);
    const HWND stale = killed.handle();
    // Killed, so the peer cannot remove its own files, as after a crash.
    killed.process().kill();
    QVERIFY(killed.process().waitForFinished(10000));
    // Registration files are named by the decimal handle with .sock and .info.
    const QString sock = m_dir->filePath(QString::number(stale) + u".sock"_s);
    const QString info = m_dir->filePath(QString::number(stale) + u".info"_s);
    QVERIFY(QFileInfo::exists(sock) && QFileInfo::exists(info)); // left behind by the crash

    // Lookup meets the entry of a dead process, removes both files and reports no window.
    QCOMPARE(findWindow(u"岚禾打印助手"_s), HWND(0));
    QVERIFY(!QFileInfo::exists(sock) && !QFileInfo::exists(info));

    Peer live(u"岚禾打印助手"_s);
    QCOMPARE(findWindow(u"岚禾打印助手"_s), live.handle());
    // The handle that lookup returns can be used directly for a send.
    QCOMPARE(sendMessage(findWindow(u"岚禾打印助手"_s), WM_QXPRINT, 1, 0), LRESULT(2));
}

void TestWindowMessages::staleEntriesAreRemoved_data()
{
    QTest::addColumn<qint64>("pid");

    // A process id that lives but belongs to someone else, as after a crash and reuse of the id.
    QTest::newRow("live process, nobody listening") << qint64(::getppid());
    // This process is alive, but none of its windows has the handle used below.
    QTest::newRow("this process, no such window") << qint64(::getpid());
}

void TestWindowMessages::staleEntriesAreRemoved()
{
    QFETCH(qint64, pid);

    // A fixed handle whose registration files are written by hand below.
    const HWND ghost = 1234567;
    const QString info = m_dir->filePath(u"1234567.info"_s);
    const QString sock = m_dir->filePath(u"1234567.sock"_s);
    for (const QString& path : {info, sock}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (path == info) {
            // Info content as written here: a header line, the process id, a 1 and the title.
            file.write("KMSGWIN 1\n" + QByteArray::number(pid) + "\n1\nghost");
        }
    }
    // A real window beside the fake entry, which lookup must still find after the cleanup.
    TMessageWindow live(u"live"_s);
    // The fake entry's process is alive, but nothing accepts connections at its socket path, so
    // lookup removes the entry instead of returning it.
    QCOMPARE(findWindow(u"ghost"_s), HWND(0));
    QVERIFY(!QFileInfo::exists(info));
    QVERIFY(!QFileInfo::exists(sock));
    QVERIFY(!isWindow(ghost));
    QCOMPARE(sendMessage(ghost, WM_QXPRINT, 1, 0), LRESULT(0));
    QCOMPARE(findWindow(u"live"_s), live.handle());
}

void TestWindowMessages::findWindowFollowsTitleAndLifetime()
{
    auto first = std::make_unique<TMessageWindow>(u"Korvane"_s);
    QCOMPARE(findWindow(u"Korvane"_s), first->handle());
    {
        TMessageWindow second(u"Korvane"_s);
        // With two windows of the same title, the newer one is found.
        QCOMPARE(findWindow(u"Korvane"_s), second.handle()); // the newest of two
    }
    // Once the newer window is destroyed, lookup falls back to the older one.
    QCOMPARE(findWindow(u"Korvane"_s), first->handle());

    // Retitling changes lookup at once: the old title finds nothing, the new one finds this
    // window.
    first->setTitle(u"Tessling"_s);
    QCOMPARE(first->title(), u"Tessling"_s);
    QCOMPARE(findWindow(u"Korvane"_s), HWND(0));
    QCOMPARE(findWindow(u"Tessling"_s), first->handle());

    const HWND handle = first->handle();
    // Destroying the window unregisters it.
    first.reset();
    QCOMPARE(findWindow(u"Tessling"_s), HWND(0));
    QVERIFY(!isWindow(handle));
}

// ---- Within the process ---------------------------------------------------------------------------------------

void TestWindowMessages::workerSendsPointerToMainThread()
{
    TMessageWindow taskWindow;
    taskWindow.setMessageHandler([](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg != WM_QXPRINT || wParam != 6) {
            return 0;
        }
        // Passing a pointer works only within one process, and only because the worker stays
        // blocked until the answer comes back.
        auto* request = reinterpret_cast<Request*>(lParam);
        request->output = request->input * 2;
        request->handledOn = QThread::currentThread();
        return 33;
    });

    constexpr int Workers = 4;
    Request requests[Workers];
    // Atomic because the workers write the slots and the main thread reads them.
    std::atomic<int> results[Workers];
    std::vector<std::unique_ptr<QThread>> threads;
    const HWND target = taskWindow.handle();
    for (int i = 0; i < Workers; ++i) {
        requests[i].input = i + 10;
        results[i] = -1;
        threads.emplace_back(QThread::create(
            [&, i] { results[i] = int(sendMessage(target, WM_QXPRINT, 6, reinterpret_cast<LPARAM>(&requests[i]))); }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while polling, which is what lets
        // taskWindow serve the workers; calling wait() first would block the thread that must
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 10000);
        thread->wait();
    }
    for (int i = 0; i < Workers; ++i) {
        QCOMPARE(results[i].load(), 33);
        QCOMPARE(requests[i].output, (i + 10) * 2);
        // Every request was handled on the main thread, not on the worker that sent it.
        QCOMPARE(requests[i].handledOn, QThread::currentThread());
    }
}

void TestWindowMessages::mutualSendsBetweenThreads()
{
    // The main thread's handler sends to the worker's window while the worker waits for the main thread.
    std::atomic<HWND> workerWindow = 0;
    TMessageWindow mainWindow;
    mainWindow.setMessageHandler(
        [&](UINT, WPARAM, LPARAM) -> LRESULT { return 100 + sendMessage(workerWindow, 1, 0, 0); });
    std::atomic<LRESULT> result = -1;
    std::atomic<bool> servedOnWorker = false;
    const HWND target = mainWindow.handle();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Made on the worker thread, so it is served by that thread while the thread is blocked in
        // sendMessage.
        TMessageWindow own;
        QThread* const self = QThread::currentThread();
        own.setMessageHandler([&](UINT, WPARAM, LPARAM) -> LRESULT {
            servedOnWorker = QThread::currentThread() == self;
            return 5;
        });
        // Set before the send, so the main handler already sees it.
        workerWindow = own.handle();
        result = sendMessage(target, 1, 0, 0);
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    worker->wait();
    QCOMPARE(result.load(), LRESULT(105));
    // The nested send was served on the worker's own thread.
    QVERIFY(servedOnWorker);
}

void TestWindowMessages::workerSendToBusyWindowGivesUp()
{
    TMessageWindow window;
    int calls = 0;
    window.setMessageHandler([&](UINT, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        return 1;
    });
    std::atomic<LRESULT> result = -1;
    const HWND target = window.handle();
    // The send gives up after 100 ms.
    std::unique_ptr<QThread> worker(QThread::create([&] { result = sendMessage(target, WM_QXPRINT, 6, 0, 100); }));
    worker->start();
    // This thread serves nothing until the worker has given up.
    QVERIFY(worker->wait(10000));
    QCOMPARE(result.load(), LRESULT(0));
    // The abandoned message is not handled later either: its LParam may be gone by then.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

void TestWindowMessages::workerSendToDestroyedWindowAnswersZero()
{
    auto window = std::make_unique<TMessageWindow>();
    window->setMessageHandler([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    std::atomic<LRESULT> result = -1;
    std::atomic<bool> started = false;
    const HWND target = window->handle();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        started = true;
        result = sendMessage(target, WM_QXPRINT, 6, 0, -1); // no limit: only the window's end may answer
    }));
    worker->start();
    // Spins until the worker runs, then sleeps so the send is most likely already waiting.
    while (!started) {
        QThread::yieldCurrentThread();
    }
    QThread::msleep(50); // let the message reach the queue (either order ends in 0)
    // Destroying the window must end the pending send with 0.
    window.reset();
    QVERIFY(worker->wait(10000));
    QCOMPARE(result.load(), LRESULT(0));
}

void TestWindowMessages::sameThreadSendIsDirect()
{
    TMessageWindow outer;
    TMessageWindow inner;
    Request request {3, 0, nullptr};
    inner.setMessageHandler([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
        reinterpret_cast<Request*>(lParam)->output = 9;
        return 2;
    });
    outer.setMessageHandler([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
        // A handler may send on; everything runs at once on this thread.
        return 10 + sendMessage(inner.handle(), 1, 0, lParam);
    });
    // outer's 10 plus inner's 2 gives 12; both handlers run synchronously without an event loop.
    QCOMPARE(sendMessage(outer.handle(), 1, 0, reinterpret_cast<LPARAM>(&request)), LRESULT(12));
    QCOMPARE(request.output, 9);

    TMessageWindow copyTarget;
    QByteArray got;
    copyTarget.setCopyDataHandler([&](HWND from, quintptr dwData, const QByteArray& data) -> LRESULT {
        got = data;
        // 5 + 6 = 11 shows that both values arrive unchanged; 5 is not a real window here.
        return LRESULT(from + dwData);
    });
    // Two bytes, starting with a zero byte, so the length must be taken from the QByteArray and
    // not from a terminator.
    QCOMPARE(sendCopyData(copyTarget.handle(), 5, 6, QByteArray("\0z", 2)), LRESULT(11));
    QCOMPARE(got, QByteArray("\0z", 2));
}

void TestWindowMessages::postedMessagesWaitForEventLoop()
{
    TMessageWindow window;
    QList<LPARAM> seen;
    window.setMessageHandler([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
        seen << lParam;
        return 0;
    });
    QVERIFY(postMessage(window.handle(), 1, 0, 1));
    QVERIFY(postMessage(window.handle(), 1, 0, 2));
    // Posting does not run the handler at once, even on the window's own thread.
    QVERIFY(seen.isEmpty());
    // QTRY_COMPARE runs the event loop until both posts are handled, in posting order.
    QTRY_COMPARE(seen, (QList<LPARAM> {1, 2}));
}

// ---- Nested loops ---------------------------------------------------------------------------------------------

void TestWindowMessages::servedDuringModalDialog_data()
{
    QTest::addColumn<bool>("fromPeer");

    QTest::newRow("send from another process") << true;
    QTest::newRow("send from a worker thread") << false;
}

void TestWindowMessages::servedDuringModalDialog()
{
    QFETCH(bool, fromPeer);

    std::optional<Peer> peer;
    if (fromPeer) {
        // A peer is started only for the row that needs it.
        peer.emplace(u"peer"_s);
    }
    TMessageWindow self;
    QDialog dialog;
    LPARAM got = 0;
    self.setMessageHandler([&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        got = msg == PeerMsg::Add ? lParam + LPARAM(wParam) : -1;
        // Accepting ends the nested loop as soon as the send has been served inside it.
        dialog.accept();
        return 500;
    });
    // On timeout exec returns Rejected, so the case fails instead of hanging.
    QTimer::singleShot(10000, &dialog, &QDialog::reject); // safety only
    std::atomic<LRESULT> workerResult = -1;
    std::unique_ptr<QThread> worker;
    if (fromPeer) {
        // Posted, so the peer sends to us only once we are inside the dialog's loop.
        QVERIFY(postMessage(peer->handle(), PeerMsg::SendLater, self.handle(), 77));
    } else {
        const HWND target = self.handle();
        worker.reset(
            QThread::create([&workerResult, target] { workerResult = sendMessage(target, PeerMsg::Add, 0, 77); }));
        worker->start();
    }
    // exec runs a nested event loop, and the send from the peer or the worker must be served
    // there.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(got, LPARAM(77));
    if (fromPeer) {
        // The peer prints the answer it received, the handler's 500.
        QCOMPARE(peer->waitLine("SENT "), QByteArray("SENT 500"));
    } else {
        QVERIFY(worker->wait(10000));
        QCOMPARE(workerResult.load(), LRESULT(500));
    }
}

// ---- Handles and the private folder ---------------------------------------------------------------------------

void TestWindowMessages::handleDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<HWND>("handle");

    QTest::newRow("plain") << u"1312"_s << true << HWND(1312);
    // The largest 32-bit unsigned value is accepted.
    QTest::newRow("largest") << u"4294967295"_s << true << HWND(0xFFFFFFFFu);
    QTest::newRow("leading zero") << u"0042"_s << true << HWND(42);
    QTest::newRow("zero") << u"0"_s << false << HWND(0);
    // 2^32 does not fit and is refused.
    QTest::newRow("too large") << u"4294967296"_s << false << HWND(0);
    // Refused even though the value is 1, so more than ten digits is refused whatever they say.
    QTest::newRow("eleven digits") << u"00000000001"_s << false << HWND(0);
    QTest::newRow("minus sign") << u"-5"_s << false << HWND(0);
    QTest::newRow("plus sign") << u"+5"_s << false << HWND(0);
    // Leading whitespace is refused.
    QTest::newRow("blank") << u" 5"_s << false << HWND(0);
    QTest::newRow("trailing letter") << u"12a"_s << false << HWND(0);
    QTest::newRow("hexadecimal") << u"0x10"_s << false << HWND(0);
    QTest::newRow("empty") << QString() << false << HWND(0);
}

void TestWindowMessages::handleDecimal()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(HWND, handle);

    // Starts ok at the opposite of the expected value, so the comparison below shows it was
    // written in every case.
    bool ok = !valid;
    QCOMPARE(handleFromString(text, &ok), handle);
    QCOMPARE(ok, valid);
}

void TestWindowMessages::windowHandleRoundTrips()
{
    TMessageWindow a;
    TMessageWindow b;
    QVERIFY2(a.isValid(), qPrintable(a.errorString()));
    QVERIFY(a.handle() != b.handle());
    for (const HWND h : {a.handle(), b.handle()}) {
        // Fits a signed 32-bit integer, as the executor parses its command line.
        QVERIFY(h >= 1 && h <= 0x7FFFFFFFu);
        bool ok = false;
        QCOMPARE(handleFromString(handleToString(h), &ok), h);
        QVERIFY(ok);
        // Printing the handle as a signed 32-bit number gives the same text.
        QCOMPARE(QString::number(qint32(h)), handleToString(h));
    }
}

void TestWindowMessages::folderIsPrivate()
{
    // A subfolder that does not exist yet; the first window creates it.
    const QString dir = m_dir->filePath(u"msg"_s);
    qputenv("KORVANE_MSG_DIR", QFile::encodeName(dir));
    // messageDir follows the environment variable.
    QCOMPARE(messageDir(), dir);
    {
        TMessageWindow window(u"t"_s);
        QVERIFY2(window.isValid(), qPrintable(window.errorString()));
        // 0x0077 covers the group and other permission bits of QFileDevice, and none of them may
        // be set.
        QCOMPARE(QFileInfo(dir).permissions() & 0x0077, QFileDevice::Permissions());
    }
    // A folder that others may enter is closed before use.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
    // Making a window resets the folder's mode to 0700.
    TMessageWindow window(u"t"_s);
    QVERIFY(window.isValid());
    struct stat st {
    };
    QVERIFY(::stat(QFile::encodeName(dir).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    // A folder that is a link to elsewhere is refused.
    const QString link = m_dir->filePath(u"link"_s);
    // Creates a symbolic link to the real folder.
    QVERIFY(QFile::link(dir, link));
    qputenv("KORVANE_MSG_DIR", QFile::encodeName(link));
    TMessageWindow refused(u"t"_s);
    QVERIFY(!refused.isValid());
    QVERIFY(!refused.errorString().isEmpty());
    // The refused window registers nothing that lookup could find.
    QCOMPARE(findWindow(u"t"_s), HWND(0));
}

void TestWindowMessages::malformedRequestsAreRefused_data()
{
    QTest::addColumn<quint32>("kind");
    QTest::addColumn<quint32>("payloadSize");

    // Far above the copy-data limit, so the peer must refuse it from the header alone.
    QTest::newRow("copy data above the limit") << quint32(Detail::FrameKind::CopyData) << quint32(0xFFFFFFFFu);
    QTest::newRow("copy data one above") << quint32(Detail::FrameKind::CopyData) << quint32(MaxCopyDataBytes + 1);
    // A plain send carries no payload, so any payload size makes the frame malformed.
    QTest::newRow("payload on a plain send") << quint32(Detail::FrameKind::Send) << quint32(16);
    // A kind value no frame uses.
    QTest::newRow("unknown kind") << quint32(9) << quint32(0);
}

void TestWindowMessages::malformedRequestsAreRefused()
{
    QFETCH(quint32, kind);
    QFETCH(quint32, payloadSize);

    Peer peer(u"peer"_s);
    int err = 0;
    // A raw connection to the peer's socket, so a header can be sent that the normal sending calls
    // would not build.
    Detail::UniqueFd fd = Detail::connectSocket(Detail::socketPath(messageDir(), peer.handle()), &err);
    QVERIFY2(fd.isValid(), strerror(err));
    // Value-initialized, so every field not set below is zero.
    Detail::RequestHeader header {};
    header.magic = Detail::RequestMagic;
    header.kind = kind;
    header.target = peer.handle();
    header.msg = PeerMsg::Add;
    header.payloadSize = payloadSize;
    QCOMPARE(
        Detail::writeSome(fd.get(), reinterpret_cast<const char*>(&header), sizeof(header)), qint64(sizeof(header)));
    // The peer hangs up without an answer ...
    char buffer[16];
    qint64 n = -2;
    const QDeadlineTimer deadline(10000);
    // Polls while readSome gives -2, taken here as "nothing yet"; 0 means the peer closed the
    // connection.
    while (n == -2 && !deadline.hasExpired()) {
        QThread::msleep(5);
        n = Detail::readSome(fd.get(), buffer, sizeof(buffer));
    }
    // The peer closed the connection without writing an answer.
    QCOMPARE(n, qint64(0));
    // ... and goes on serving.
    QCOMPARE(sendMessage(peer.handle(), PeerMsg::Add, 1, 2), LRESULT(3));

    // The sender refuses too large copy data before anything is sent.
    if (kind == quint32(Detail::FrameKind::CopyData) && payloadSize == MaxCopyDataBytes + 1) {
        // The oversized payload is refused locally and answers 0.
        QCOMPARE(sendCopyData(peer.handle(), 0, 0, QByteArray(MaxCopyDataBytes + 1, 'x')), LRESULT(0));
        QCOMPARE(sendCopyData(peer.handle(), 0, 0, QByteArray("y")), LRESULT(2));
        // The first COPY line has size 1, so the oversized payload never reached the peer.
        QVERIFY(peer.waitLine("COPY ").startsWith("COPY 0 0 1 ")); // the next copy data the peer saw
    }
}

// QTEST_MAIN supplies main and the application object whose event loop the cases rely on.
QTEST_MAIN(TestWindowMessages)
#include "tst_windowmessages.moc"
