/*
 * Delivers messages to windows by handle and finds windows by title. sendMessage, postMessage and
 * sendCopyData first look the handle up in this process's registry and run or queue the call
 * there. Otherwise they exchange a request frame and reply over the window's socket in the message
 * folder, while the calling thread serves its own windows. findWindow and isWindow judge the info
 * files in that folder and remove the files of windows found dead.
 */
#include "platform/messages/WindowMessages.h"

#include "platform/core/TestSeams.h"
#include "platform/messages/MessageEvents.h"
#include "platform/messages/MessageThread.h"
#include "platform/messages/MessageWire.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace WinMsg
{

using namespace Detail;

namespace
{

// A negative timeout waits for ever; 0 gives a deadline that has already expired.
QDeadlineTimer deadlineAfter(int timeoutMs)
{
    return timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

/// One request to a window of another process: connect, write the frame, read the reply; the calling thread
/// serves its own windows meanwhile. @return the window's result, or nothing when there was no answer.
std::optional<LRESULT> exchange(const RequestHeader& header, const QByteArray& payload, int timeoutMs)
{
    const QDeadlineTimer deadline = deadlineAfter(timeoutMs);
    const QString dir = messageDir();
    // Senders only check the folder and never create it.
    if (!prepareDir(dir, false)) {
        return std::nullopt;
    }
    const QString path = socketPath(dir, header.target);
    const std::shared_ptr<ThreadContext> self = ThreadContext::current();
    UniqueFd fd;
    for (;;) {
        int err = 0;
        fd = connectSocket(path, &err);
        if (fd.isValid()) {
            break;
        }
        // Any other error, such as no socket file or a refused connect, means there is no such
        // window.
        if (err != EAGAIN) {
            return std::nullopt; // no such window
        }
        // The window's backlog is full: try again in a moment.
        const QDeadlineTimer pause(10);
        // Waits 10 ms, or until the overall deadline if that is nearer; the predicate never holds,
        // so the time is spent serving this thread's windows.
        self->waitServing([] { return false; }, deadline.deadline() < pause.deadline() ? deadline : pause);
        if (deadline.hasExpired()) {
            return std::nullopt;
        }
    }

    constexpr qint64 headerSize = sizeof(RequestHeader);
    // E.g. copy data of 100 bytes gives total 140: the write step sends header bytes while written
    // is under 40, then payload from offset written - 40.
    const qint64 total = headerSize + payload.size();
    qint64 written = 0;
    ReplyFrame reply {};
    qint64 replyRead = 0;
    bool failed = false;

    const auto writeStep = [&](short) {
        const qint64 n = written < headerSize
            ? writeSome(fd.get(), reinterpret_cast<const char*>(&header) + written, headerSize - written)
            : writeSome(fd.get(), payload.constData() + (written - headerSize), total - written);
        if (n < 0) {
            failed = true;
        } else {
            written += n;
        }
    };
    const auto readStep = [&](short) {
        const qint64 n = readSome(fd.get(), reinterpret_cast<char*>(&reply) + replyRead, sizeof(reply) - replyRead);
        if (n == 0 || n == -1) {
            failed = true; // the window closed the request without an answer
        } else if (n > 0) {
            replyRead += n;
        }
    };
    // The item switches from POLLOUT to POLLIN once every byte is written, so the reply is read
    // only after the whole request is out.
    const bool finished = self->waitServing([&] { return failed || replyRead == qint64(sizeof(reply)); },
        deadline,
        [&] {
            return written < total ? PollItem {fd.get(), POLLOUT, writeStep} : PollItem {fd.get(), POLLIN, readStep};
        });
    // A timeout, a closed connection, a wrong magic or a nonzero status each give nothing.
    if (!finished || failed || reply.magic != ReplyMagic || reply.status != 0) {
        return std::nullopt;
    }
    return reply.result;
}

RequestHeader makeHeader(FrameKind kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Value-initialised, so from and payloadSize stay 0 unless sendCopyData sets them.
    RequestHeader h {};
    h.magic = RequestMagic;
    h.kind = quint32(kind);
    h.target = hwnd;
    h.msg = msg;
    h.wParam = quint64(wParam);
    h.lParam = qint64(lParam);
    return h;
}

std::shared_ptr<PendingCall> newCall(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto call = std::make_shared<PendingCall>();
    call->target = hwnd;
    call->msg = msg;
    call->wParam = wParam;
    call->lParam = lParam;
    return call;
}

/// A send within this process: a plain call on the owner thread, else queued to it while this thread waits.
/// @return nothing when @p call's window is not in this process.
std::optional<LRESULT> sendInProcess(const std::shared_ptr<PendingCall>& call, int timeoutMs)
{
    const std::shared_ptr<ThreadContext> self = ThreadContext::current();
    bool sameThread = false;
    const bool found =
        Registry::withWindow(call->target, [&](QObject* window, const std::shared_ptr<ThreadContext>& owner) {
            // For the window's own thread nothing is queued; the call runs directly after
            // withWindow returns.
            if (owner == self) {
                sameThread = true;
                return;
            }
            // Otherwise the call is queued on the owner's context, and a DrainEvent makes the
            // owner's loop run it.
            call->sender = self;
            owner->enqueue(call);
            QCoreApplication::postEvent(window, new DrainEvent);
        });
    if (!found) {
        return std::nullopt;
    }
    if (sameThread) {
        return self->deliverHere(*call);
    }
    const auto done = [&call] {
        QMutexLocker lock(&call->mutex);
        return call->state == PendingCall::State::Done;
    };
    if (!self->waitServing(done, deadlineAfter(timeoutMs))) {
        {
            QMutexLocker lock(&call->mutex);
            // Only a call still Queued can be withdrawn, and it then answers 0.
            if (call->state == PendingCall::State::Queued) {
                call->state = PendingCall::State::Cancelled;
                return LRESULT(0);
            }
        }
        // Already being handled: LParam may point into our memory, so wait for the handler to finish.
        self->waitServing(done, QDeadlineTimer(QDeadlineTimer::Forever));
    }
    QMutexLocker lock(&call->mutex);
    return call->result;
}

/// Judges whether the window of an info file lives; the files of a window that does not are removed.
/// @p probeSocket adds a connection test to the process test (a reused process id passes the latter).
bool liveWindow(const QString& dir, HWND hwnd, const WindowInfo& info, bool probeSocket)
{
    if (!info.valid) {
        return false;
    }
    // Windows of this process are judged by the registry alone. For others, the pid must be alive
    // and, with probeSocket, the socket must accept or have a full backlog.
    const bool live = info.pid == ::getpid()
        ? Registry::contains(hwnd)
        : processAlive(info.pid) && (!probeSocket || socketListening(socketPath(dir, hwnd)));
    // Files that fail the test are removed, the info file together with its socket.
    if (!live) {
        removeWindowFiles(dir, hwnd);
    }
    return live;
}

} // namespace

LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs)
{
    if (hwnd == 0) {
        return 0;
    }
    const auto call = newCall(hwnd, msg, wParam, lParam);
    if (const auto result = sendInProcess(call, timeoutMs)) {
        return *result;
    }
    // A window found nowhere answers 0 through value_or.
    return exchange(makeHeader(FrameKind::Send, hwnd, msg, wParam, lParam), {}, timeoutMs).value_or(0);
}

bool postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs)
{
    if (hwnd == 0) {
        return false;
    }
    // A local post goes straight into the window's event queue and returns true without waiting; a
    // remote one returns true once the window acknowledges it.
    const bool found = Registry::withWindow(hwnd, [&](QObject* window, const std::shared_ptr<ThreadContext>&) {
        QCoreApplication::postEvent(window, new PostedMessageEvent(msg, wParam, lParam));
    });
    return found || exchange(makeHeader(FrameKind::Post, hwnd, msg, wParam, lParam), {}, timeoutMs).has_value();
}

LRESULT sendCopyData(HWND hwnd, HWND fromHwnd, quintptr dwData, const QByteArray& data, int timeoutMs)
{
    // Oversized data is refused before any lookup, within the same limit that the receiver's
    // headerAcceptable enforces.
    if (hwnd == 0 || data.size() > MaxCopyDataBytes) {
        return 0;
    }
    const auto call = newCall(hwnd, WM_COPYDATA, dwData, 0);
    call->isCopyData = true;
    call->from = fromHwnd;
    call->data = data;
    if (const auto result = sendInProcess(call, timeoutMs)) {
        return *result;
    }
    RequestHeader header = makeHeader(FrameKind::CopyData, hwnd, WM_COPYDATA, dwData, 0);
    header.from = fromHwnd;
    header.payloadSize = quint32(data.size());
    return exchange(header, data, timeoutMs).value_or(0);
}

HWND findWindow(const QString& title)
{
    const QString dir = messageDir();
    if (title.isEmpty() || !prepareDir(dir, false)) {
        return 0;
    }
    HWND best = 0;
    qint64 bestCreated = 0;
    const QStringList names = QDir(dir).entryList({QStringLiteral("*.info")}, QDir::Files);
    for (const QString& name : names) {
        bool ok = false;
        // chopped(5) drops ".info", e.g. "42.info" gives 42; a name that is not a handle in
        // decimal is skipped.
        const HWND hwnd = handleFromString(name.chopped(5), &ok);
        if (!ok) {
            continue;
        }
        const WindowInfo info = readInfo(infoPath(dir, hwnd));
        const bool match = info.valid && info.title.compare(title, Qt::CaseInsensitive) == 0;
        // Every entry of a dead process is cleaned; only candidates pay for a connection test.
        if (liveWindow(dir, hwnd, info, match) && match && (best == 0 || info.created > bestCreated)) {
            // Only a strictly larger stamp replaces best, so on a tie the entry listed first
            // stays.
            best = hwnd;
            bestCreated = info.created;
        }
    }
    return best;
}

bool isWindow(HWND hwnd)
{
    if (hwnd == 0) {
        return false;
    }
    // A window of this process is found without touching the folder.
    if (Registry::contains(hwnd)) {
        return true;
    }
    const QString dir = messageDir();
    return prepareDir(dir, false) && liveWindow(dir, hwnd, readInfo(infoPath(dir, hwnd)), true);
}

QString handleToString(HWND hwnd)
{
    return QString::number(hwnd);
}

HWND handleFromString(const QString& text, bool* ok)
{
    // At most ten digits keeps toULongLong from overflowing; the range check then allows
    // 1..4294967295, so "4294967296" fails and "007" gives 7.
    const bool digitsOnly = !text.isEmpty() && text.size() <= 10
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const qulonglong value = digitsOnly ? text.toULongLong() : 0;
    const bool valid = value >= 1 && value <= 0xFFFFFFFFull;
    if (ok) {
        *ok = valid;
    }
    return valid ? HWND(value) : 0;
}

QString messageDir()
{
    const QString own = TestSeams::messageDir();
    if (!own.isEmpty()) {
        return QDir::cleanPath(own);
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        return QDir::cleanPath(runtime) + QStringLiteral("/korvane-msg");
    }
    // Without XDG_RUNTIME_DIR, the folder goes under /tmp, one per effective uid; prepareDir
    // rejects it if another user owns it.
    return QStringLiteral("/tmp/korvane-msg-") + QString::number(::geteuid());
}

} // namespace WinMsg
