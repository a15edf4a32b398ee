/*
 * Serves a hidden message window that other processes and threads address by a numeric handle.
 * create draws a random free handle, listens on a socket named after it and writes the info file.
 * Accepted connections are read piece by piece into a request header and payload, and each
 * complete request runs windowProc or copyData and gets a reply frame with the result. The owning
 * thread serves the window through Qt socket notifiers in its event loop, or through
 * collectPollItems while it waits in a blocking send; deliverCall runs calls queued by other
 * threads, which drainCalls handles on a DrainEvent. Handlers run under guarded, so an exception
 * yields 0.
 */
#include "platform/messages/TMessageWindow.h"

#include "platform/messages/MessageEvents.h"
#include "platform/messages/MessageThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <poll.h>
#include <sys/socket.h>

using namespace WinMsg;
using namespace WinMsg::Detail;

namespace
{

// Connections past this many are accepted and then closed at once.
constexpr size_t MaxConnections = 64;
// The largest single payload read, and the step by which the buffer follows the data that arrives.
constexpr qint64 ReadChunk = 256 * 1024;
constexpr int HandleAttempts = 100;

// Nanoseconds from the real-time clock; findWindow prefers the largest stamp among windows that
// share a title.
qint64 creationStamp()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/// @return false when the sender is gone. Sixteen bytes always fit an empty socket buffer.
bool sendReply(int fd, LRESULT result)
{
    // Status is always 0 here; exchange treats any other status as no answer.
    const ReplyFrame reply {ReplyMagic, 0, result};
    return writeSome(fd, reinterpret_cast<const char*>(&reply), sizeof(reply)) == qint64(sizeof(reply));
}

// Refuses a frame addressed to another handle, an unknown kind, a payload on a send or post, and
// copy data over MaxCopyDataBytes.
bool headerAcceptable(const RequestHeader& h, HWND self)
{
    if (h.magic != RequestMagic || h.target != self) {
        return false;
    }
    switch (FrameKind(h.kind)) {
    case FrameKind::Send:
    case FrameKind::Post:
        return h.payloadSize == 0;
    case FrameKind::CopyData:
        return h.payloadSize <= MaxCopyDataBytes;
    }
    return false;
}

} // namespace

// Holds the window's state and serves its sockets; as a ServedWindow, its thread context can poll
// them and hand it queued calls.
class TMessageWindow::Private : public ServedWindow
{
public:
    // One incoming request from another process.
    struct Connection {
        UniqueFd fd;
        RequestHeader header {};
        qint64 headerRead = 0;
        QByteArray payload;
        bool busy = false; // its message is being handled
        QSocketNotifier* notifier = nullptr;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    explicit Private(TMessageWindow* owner)
        : q(owner)
        , context(ThreadContext::current())
    {
    }

    ~Private() override;

    void create();
    void startNotifier();
    void acceptPending();
    void readConnection(const ConnectionPtr& conn);
    void dispatch(const ConnectionPtr& conn);
    void dropConnection(const ConnectionPtr& conn);
    template <typename Fn> static LRESULT guarded(Fn&& fn);

    HWND servedHandle() const override
    {
        return handle;
    }
    void collectPollItems(std::vector<PollItem>& items) override;
    LRESULT deliverCall(const PendingCall& call) override;

    TMessageWindow* const q;
    const std::shared_ptr<ThreadContext> context;
    HWND handle = 0;
    QString title;
    QString dir;
    QString error;
    qint64 created = 0;
    UniqueFd listenFd;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    std::vector<ConnectionPtr> connections;
    MessageHandler messageHandler;
    CopyDataHandler copyDataHandler;
};

void TMessageWindow::Private::create()
{
    dir = messageDir();
    if (!prepareDir(dir, true, &error)) {
        return;
    }
    created = creationStamp();
    HWND candidate = 0;
    // Each attempt draws a handle in 1..0x7FFFFFFF, reserves it in the registry, then binds its
    // socket. A failed reservation or EADDRINUSE moves on to another draw, while any other socket
    // error ends creation.
    for (int attempt = 0; attempt < HandleAttempts && !listenFd.isValid(); ++attempt) {
        candidate = QRandomGenerator::global()->bounded(1u, 0x80000000u);
        if (!Registry::reserve(candidate, q, context)) {
            continue;
        }
        int err = 0;
        listenFd = listenSocket(socketPath(dir, candidate), &err);
        if (!listenFd.isValid()) {
            Registry::release(candidate);
            if (err != EADDRINUSE) {
                error = QCoreApplication::translate("WinMsg", "Cannot open a message socket in %1: %2")
                            .arg(dir, QString::fromLocal8Bit(std::strerror(err)));
                return;
            }
        }
    }
    if (!listenFd.isValid()) {
        error = QCoreApplication::translate("WinMsg", "No free window handle in %1").arg(dir);
        return;
    }
    // When the info file fails, the socket, its file and the reservation are undone in that order.
    if (!writeInfo(infoPath(dir, candidate), created, title)) {
        error = QCoreApplication::translate("WinMsg", "Cannot write the window file in %1").arg(dir);
        listenFd.reset();
        QFile::remove(socketPath(dir, candidate));
        Registry::release(candidate);
        return;
    }
    // handle is set only now, so a failed create leaves it 0 and the destructor does nothing.
    handle = candidate;
    context->addWindow(this);
    // A window made before the application object (start-up code) starts listening once the event loop runs.
    if (QAbstractEventDispatcher::instance()) {
        startNotifier();
    } else {
        QMetaObject::invokeMethod(
            q, [this] { startNotifier(); }, Qt::QueuedConnection);
    }
}

void TMessageWindow::Private::startNotifier()
{
    // The notifier has no parent and is owned by listenNotifier; its connection uses q as context,
    // so it ends with the window.
    listenNotifier = std::make_unique<QSocketNotifier>(listenFd.get(), QSocketNotifier::Read);
    QObject::connect(listenNotifier.get(), &QSocketNotifier::activated, q, [this] { acceptPending(); });
}

TMessageWindow::Private::~Private()
{
    if (handle == 0) {
        return;
    }
    // Releasing the handle and removing the files first makes findWindow and isWindow stop seeing
    // the window before its connections go.
    Registry::release(handle);
    QFile::remove(infoPath(dir, handle));
    QFile::remove(socketPath(dir, handle));
    listenNotifier.reset();
    listenFd.reset();
    // Idle requests are closed, so their senders get 0; a request being handled answers when its handler returns.
    for (const ConnectionPtr& conn : std::vector<ConnectionPtr>(connections)) {
        // A copy is walked because dropConnection erases from connections; a busy connection keeps
        // its descriptor for dispatch's reply but loses its notifier.
        if (!conn->busy) {
            dropConnection(conn);
        } else if (conn->notifier) {
            conn->notifier->deleteLater();
            conn->notifier = nullptr;
        }
    }
    connections.clear();
    context->failCallsFor(handle);
    context->removeWindow(this);
}

void TMessageWindow::Private::acceptPending()
{
    for (;;) {
        // Accepts until accept4 fails with anything but EINTR, normally EAGAIN once the
        // non-blocking listener has nothing pending.
        const int raw = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (raw < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        UniqueFd fd(raw);
        // A rejected connection is closed when fd goes out of scope at continue.
        if (!peerIsSameUser(raw) || connections.size() >= MaxConnections) {
            continue;
        }
        auto conn = std::make_shared<Connection>();
        conn->fd = std::move(fd);
        // The lambda holds only a weak pointer, so an activation for a dropped connection does
        // nothing.
        conn->notifier = new QSocketNotifier(raw, QSocketNotifier::Read);
        QObject::connect(
            conn->notifier, &QSocketNotifier::activated, q, [this, weak = std::weak_ptr<Connection>(conn)] {
                if (const ConnectionPtr c = weak.lock()) {
                    readConnection(c);
                }
            });
        connections.push_back(std::move(conn));
    }
}

// Reads everything available, header then payload, until a read would block (-2); the partial
// state stays in the connection until the next activation.
void TMessageWindow::Private::readConnection(const ConnectionPtr& conn)
{
    if (conn->busy || !conn->fd.isValid()) {
        return;
    }
    constexpr qint64 headerSize = sizeof(RequestHeader);
    for (;;) {
        qint64 n = 0;
        if (conn->headerRead < headerSize) {
            n = readSome(conn->fd.get(),
                reinterpret_cast<char*>(&conn->header) + conn->headerRead,
                headerSize - conn->headerRead);
            if (n > 0) {
                conn->headerRead += n;
                // The header is judged as soon as it is whole, before any payload memory is
                // allocated.
                if (conn->headerRead == headerSize && !headerAcceptable(conn->header, handle)) {
                    dropConnection(conn);
                    return;
                }
                continue;
            }
        } else {
            const qint64 have = conn->payload.size();
            const qint64 remaining = qint64(conn->header.payloadSize) - have;
            if (remaining == 0) {
                dispatch(conn);
                return;
            }
            // Grow with what really arrives, so an announced size alone allocates nothing.
            const qint64 chunk = std::min(remaining, ReadChunk);
            if (conn->payload.capacity() < have + chunk) {
                // E.g. payloadSize 1,000,000 with full reads: the first chunk of 262,144 reserves
                // 262,144, the second reserves 524,288, the third min(1,048,576, 1,000,000) =
                // 1,000,000, so memory doubles with the data and never exceeds the announced size.
                conn->payload.reserve(std::min<qint64>(std::max(have * 2, have + chunk), conn->header.payloadSize));
            }
            conn->payload.resize(have + chunk);
            n = readSome(conn->fd.get(), conn->payload.data() + have, chunk);
            // Shrinks to what really arrived; on 0, -1 or -2 the size returns to have.
            conn->payload.resize(have + std::max<qint64>(n, 0));
            if (n > 0) {
                continue;
            }
        }
        if (n != -2) {
            dropConnection(conn); // end of stream or error before the request was complete
        }
        return;
    }
}

template <typename Fn> LRESULT TMessageWindow::Private::guarded(Fn&& fn)
{
    // An exception must not leave a sender waiting for ever; the message then answers 0.
    try {
        return fn();
    } catch (const std::exception& e) {
        qWarning("Window message handler failed: %s", e.what());
    } catch (...) {
        qWarning("Window message handler failed");
    }
    return 0;
}

void TMessageWindow::Private::dispatch(const ConnectionPtr& conn)
{
    const RequestHeader& h = conn->header;
    // A sender that gave up has been told "not delivered"; its message is dropped, as within the process.
    if (peerClosed(conn->fd.get())) {
        dropConnection(conn);
        return;
    }
    // A post is acknowledged before it is queued; if the reply cannot be written, the event is not
    // posted, so the sender's failure and the dropped message agree.
    if (FrameKind(h.kind) == FrameKind::Post) {
        if (sendReply(conn->fd.get(), 0)) {
            QCoreApplication::postEvent(q, new PostedMessageEvent(h.msg, WPARAM(h.wParam), LPARAM(h.lParam)));
        }
        dropConnection(conn);
        return;
    }
    // busy keeps readConnection and collectPollItems away from this connection while its handler
    // runs, even if that handler waits serving this thread.
    conn->busy = true;
    if (conn->notifier) {
        conn->notifier->setEnabled(false);
    }
    // The handler may destroy the window, and this Private with it; the QPointer reports that
    // afterwards, and window is taken from q beforehand.
    QPointer<TMessageWindow> alive(q);
    TMessageWindow* window = q;
    const LRESULT result = guarded([&] {
        return FrameKind(h.kind) == FrameKind::CopyData ? window->copyData(h.from, quintptr(h.wParam), conn->payload)
                                                        : window->windowProc(h.msg, WPARAM(h.wParam), LPARAM(h.lParam));
    });
    // conn is held by the caller's shared pointer, so the reply can still be written.
    sendReply(conn->fd.get(), result);
    if (alive) {
        dropConnection(conn);
    } else {
        conn->fd.reset(); // the window went away in its handler, and this object with it
    }
}

// A second call finds nothing to erase, no notifier and no descriptor, so it does nothing. The
// notifier is disabled first so that it fires no more before deletion.
void TMessageWindow::Private::dropConnection(const ConnectionPtr& conn)
{
    std::erase(connections, conn);
    if (conn->notifier) {
        conn->notifier->setEnabled(false);
        conn->notifier->deleteLater();
        conn->notifier = nullptr;
    }
    conn->fd.reset();
}

void TMessageWindow::Private::collectPollItems(std::vector<PollItem>& items)
{
    if (!listenFd.isValid()) {
        return;
    }
    items.push_back(PollItem {listenFd.get(), POLLIN, [this](short) { acceptPending(); }});
    for (const ConnectionPtr& conn : connections) {
        // Busy connections are left out so that a nested wait does not read from a request whose
        // handler is still running.
        if (!conn->busy) {
            items.push_back(PollItem {conn->fd.get(), POLLIN, [this, conn](short) { readConnection(conn); }});
        }
    }
}

LRESULT TMessageWindow::Private::deliverCall(const PendingCall& call)
{
    return guarded([&] {
        return call.isCopyData ? q->copyData(call.from, quintptr(call.wParam), call.data)
                               : q->windowProc(call.msg, call.wParam, call.lParam);
    });
}

TMessageWindow::TMessageWindow(const QString& title, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->title = title;
    // Failure does not throw: the error is logged and kept for errorString, and handle stays 0.
    d->create();
    if (!d->error.isEmpty()) {
        qWarning("%s", qPrintable(d->error));
    }
}

TMessageWindow::~TMessageWindow() = default;

WinMsg::HWND TMessageWindow::handle() const
{
    return d->handle;
}

bool TMessageWindow::isValid() const
{
    return d->handle != 0;
}

QString TMessageWindow::errorString() const
{
    return d->error;
}

QString TMessageWindow::title() const
{
    return d->title;
}

void TMessageWindow::setTitle(const QString& title)
{
    d->title = title;
    // Only a created window rewrites its info file, keeping the original stamp; otherwise only the
    // stored title changes.
    if (d->handle != 0 && !writeInfo(infoPath(d->dir, d->handle), d->created, title)) {
        qWarning("Cannot record the title of window %u", d->handle);
    }
}

void TMessageWindow::setMessageHandler(MessageHandler handler)
{
    d->messageHandler = std::move(handler);
}

void TMessageWindow::setCopyDataHandler(CopyDataHandler handler)
{
    d->copyDataHandler = std::move(handler);
}

WinMsg::LRESULT TMessageWindow::windowProc(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam)
{
    return d->messageHandler ? d->messageHandler(msg, wParam, lParam) : 0;
}

WinMsg::LRESULT TMessageWindow::copyData(WinMsg::HWND fromHwnd, quintptr dwData, const QByteArray& data)
{
    return d->copyDataHandler ? d->copyDataHandler(fromHwnd, dwData, data) : 0;
}

bool TMessageWindow::event(QEvent* e)
{
    if (e->type() == PostedMessageEvent::eventType()) {
        const auto* posted = static_cast<PostedMessageEvent*>(e);
        Private::guarded([&] { return windowProc(posted->msg, posted->wParam, posted->lParam); });
        return true;
    }
    if (e->type() == DrainEvent::eventType()) {
        // DrainEvent, posted by sendInProcess, makes this thread run the calls queued on its
        // context.
        d->context->drainCalls();
        return true;
    }
    return QObject::event(e);
}
