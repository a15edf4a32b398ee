#include "service/transport/TWebSocketServer.h"

#include "platform/core/TestSeams.h"
#include "service/transport/HttpHead.h"
#include "service/transport/WsConnection.h"
#include "service/transport/WsProtocol.h"
#include "service/transport/WsSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QScopedValueRollback>
#include <QTcpServer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

// Bytes taken from a socket at a time (one read per connection and turn: more would make the turns of a crowd
// long enough to keep a new page waiting).
constexpr qint64 kReadChunk = 64 * 1024;
// A paused connection is read again once its unsent bytes fall below this.
constexpr qint64 kResumeUnsentBytes = 256 * 1024;
// ... or once its waiting messages fall to this.
constexpr int kResumeWaitingMessages = 16;
// Over the service-wide bound, a connection below its share is read this much at a time at most (a share of
// the bound, within these sizes), so that many of them cannot overshoot it by much.
constexpr qint64 kPressedReadMin = 1024;
constexpr qint64 kPressedReadMax = 16 * 1024;
// A connection told to close that does not take its last bytes, or does not end its side, is dropped after this.
constexpr int kClosingTimeoutMs = 5000;
// A message this large, or this much held at once, leaves memory behind that is given back to the system once
// less than kIdleHeldBytes has been held for kTrimDelayMs.
constexpr qint64 kTrimAfterBytes = 2 * 1024 * 1024;
constexpr qint64 kIdleHeldBytes = 1024 * 1024;
constexpr int kTrimDelayMs = 1000;
// How often stalled output and paused connections are looked at (at most; a short stall limit shortens it).
constexpr int kTickMs = 1000;
// After an accept error (no descriptor or memory left), accepting resumes after this rest.
constexpr int kAcceptRetryMs = 100;
// Messages up to this size may be answered on the main thread when they need nothing else.
constexpr qsizetype kQuickMessageBytes = 4096;
// Refused origins recorded per run, and the part of each that is kept.
constexpr qsizetype kMaxRefusedOrigins = 64;
constexpr qsizetype kMaxOriginBytes = 256;
// Descriptors kept free for the database, task files and process starts when the connection cap is set.
constexpr rlim_t kReservedFiles = 256;

/// Raises the soft open-files limit to the hard one. @return the soft limit now in force.
rlim_t raiseOpenFilesLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return RLIM_INFINITY;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur;
}

/// Hands each accepted descriptor on, so that the connection is ours alone from its start.
class DescriptorServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> onDescriptor;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        onDescriptor(descriptor);
    }
};

} // namespace

// What a worker hands back to the main thread.
struct TWebSocketServer::Outgoing {
    enum Kind {
        Reply, ///< send bytes as a text message
        Resume, ///< the connection's waiting messages have gone down: read it again
        Idle, ///< the connection's worker has finished while the connection is closing
    };
    ConnectionPtr connection;
    Kind kind = Reply;
    QByteArray bytes;
};

TWebSocketServer::TWebSocketServer(QObject* parent)
    : QObject(parent)
    , m_tcpServer(new DescriptorServer(this))
    , m_pool(std::make_unique<QThreadPool>())
    , m_trimTimer(new QTimer(this))
    , m_tickTimer(new QTimer(this))
    , m_readBuffer(std::make_unique<char[]>(kReadChunk))
{
    m_pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount() * 2 - 1));
    // Test seam: a shorter head time, so that tests need not wait the full time.
    m_headTimeoutMs = TestSeams::httpHeadTimeoutMs().value_or(HeadTimeoutMs);
    m_outputStallMs = TestSeams::outputStallMs().value_or(OutputStallMs);
    const rlim_t files = raiseOpenFilesLimit();
    if (files != RLIM_INFINITY && files < rlim_t(MaxConnections) + kReservedFiles) {
        m_maxConnections = int(qMax<rlim_t>(files, 2 * kReservedFiles) - kReservedFiles);
    }
    // A crowd that connects at once must not find the accept queue full.
    m_tcpServer->setListenBacklogSize(4096);
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(kTrimDelayMs);
    connect(m_trimTimer, &QTimer::timeout, this, [this] {
        if (heldBytes() < kIdleHeldBytes) {
            ::malloc_trim(0);
            m_trimWanted = false;
        } else {
            m_trimTimer->start(); // once the load has gone
        }
    });
    m_tickTimer->setInterval(qBound(10, m_outputStallMs / 4, kTickMs));
    connect(m_tickTimer, &QTimer::timeout, this, &TWebSocketServer::tick);
    static_cast<DescriptorServer*>(m_tcpServer)->onDescriptor = [this](qintptr descriptor) { accept(descriptor); };
    // Qt stops accepting after an accept error that is not a passing one (no descriptor or memory left, a
    // connection aborted before it was taken). Both come back as connections end: accept again after a rest.
    connect(m_tcpServer, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(kAcceptRetryMs, m_tcpServer, [this] {
            if (m_tcpServer->isListening()) {
                m_tcpServer->resumeAccepting();
            }
        });
    });
}

TWebSocketServer::~TWebSocketServer()
{
    m_tcpServer->close();
    closeConnections();
    WaitForWorkers();
    // The sockets left go with this object's children, after its own fields.
    for (const auto& connection : std::as_const(m_connections)) {
        if (connection->socket) {
            connection->socket->setHeldTotal(nullptr);
        }
    }
}

void TWebSocketServer::WaitForWorkers()
{
    // A worker may wait for the main thread (task window, message box): keep serving it until all are done.
    // A request waiting for a reader starts a worker once answered and is counted out after that start: no
    // such request is left once the count is 0 and, after it, the pool is idle.
    for (;;) {
        const bool readersDone = m_readerWaits.load() == 0;
        const bool workersDone = m_pool->waitForDone(20);
        if (readersDone && workersDone) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (workersDone) {
            QThread::msleep(10);
        }
    }
    flushOutbox();
    // Connections being closed send their last replies; a peer that does not read them is dropped.
    const QDeadlineTimer deadline(kClosingTimeoutMs);
    // The end of the run need not wait for peers to close their side once they have got everything.
    const auto closing = [this] {
        for (const auto& connection : std::as_const(m_connections)) {
            if (connection->stopping
                || (connection->phase == WsConnection::Phase::Closing && connection->socket
                    && !connection->socket->sentEverything())) {
                return true;
            }
        }
        return false;
    };
    while (closing() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        m_pool->waitForDone(10);
    }
    for (const auto& connection : m_connections.values()) {
        if ((connection->phase == WsConnection::Phase::Closing || connection->stopping) && connection->socket) {
            connection->socket->abort();
            onGone(connection);
        }
    }
}

bool TWebSocketServer::StartService(int port, StartError* error)
{
    if (port < 1 || port > 65535) {
        if (error) {
            *error = {StartError::PortOutOfRange, 0, u"端口号超出范围！"_s};
        }
        return false;
    }
    if (m_tcpServer->isListening() && m_port != port) {
        m_tcpServer->close();
        closeConnections();
    }
    m_port = port;
    bool ok = true;
    if (!m_tcpServer->isListening()) {
        QHostAddress address(QHostAddress::Any);
        QString wanted = TestSeams::listenAddress();
        if (wanted.isEmpty()) {
            wanted = m_listenAddress;
        }
        if (!wanted.isEmpty()) {
            address = QHostAddress(wanted);
        }
        ok = !address.isNull() && m_tcpServer->listen(address, static_cast<quint16>(port));
        if (!ok && error) {
            switch (address.isNull() ? QAbstractSocket::UnknownSocketError : m_tcpServer->serverError()) {
            case QAbstractSocket::AddressInUseError:
                *error = {StartError::AddressInUse, 10048, {}};
                break;
            case QAbstractSocket::SocketAccessError:
                *error = {StartError::AccessDenied, 10013, {}};
                break;
            default:
                *error = {StartError::Other, 0, {}};
                break;
            }
            const QString text = address.isNull() ? u"无效的监听地址：%1"_s.arg(wanted) : m_tcpServer->errorString();
            error->message = error->code ? u"Socket Error # %1 %2"_s.arg(error->code).arg(text) : text;
        }
    }
    NotifyState();
    return ok;
}

void TWebSocketServer::StopService()
{
    m_tcpServer->close();
    closeConnections();
    NotifyState();
}

void TWebSocketServer::NotifyState()
{
    if (OnServiceState) {
        OnServiceState(isActive(), m_port);
    }
}

bool TWebSocketServer::isActive() const
{
    return m_tcpServer->isListening();
}

int TWebSocketServer::port() const
{
    return m_port;
}

void TWebSocketServer::setListenAddress(const QString& address)
{
    m_listenAddress = address.trimmed();
}

void TWebSocketServer::setAllowedOrigins(const QStringList& origins)
{
    m_allowedOrigins.clear();
    for (const QString& origin : origins) {
        if (!origin.trimmed().isEmpty()) {
            m_allowedOrigins.append(origin.trimmed());
        }
    }
}

void TWebSocketServer::setTargetWnd(WinMsg::HWND hwnd)
{
    m_actions.setTargetWnd(hwnd);
}

void TWebSocketServer::setModules(const ServiceModules& modules)
{
    Q_ASSERT(!isActive());
    m_actions.setModules(modules);
}

void TWebSocketServer::setLimitsForTesting(const TestLimits& limits)
{
    if (limits.maxConnections > 0) {
        m_maxConnections = limits.maxConnections;
    }
    if (limits.maxTotalQueuedBytes > 0) {
        m_maxTotalQueuedBytes = limits.maxTotalQueuedBytes;
    }
    if (limits.maxHeldBytes > 0) {
        m_maxHeldBytes = limits.maxHeldBytes;
    }
    if (limits.outputStallMs > 0) {
        m_outputStallMs = limits.outputStallMs;
        m_tickTimer->setInterval(qBound(10, m_outputStallMs / 4, kTickMs));
    }
}

// Every connection: a head still arriving is dropped, an open one closes with 1001 once its running message
// (if any) has its reply; messages not yet started are dropped.
void TWebSocketServer::closeConnections()
{
    const auto connections = m_connections.values();
    for (const auto& connection : connections) {
        if (!connection->socket) {
            continue;
        }
        if (connection->phase == WsConnection::Phase::Head) {
            connection->socket->abort();
            onGone(connection);
            continue;
        }
        if (connection->phase != WsConnection::Phase::Open) {
            continue;
        }
        dropQueue(*connection);
        bool running = false;
        {
            QMutexLocker lock(&connection->mutex);
            running = connection->running;
        }
        if (running || connection->repliesInFlight.load() != 0) {
            // The close goes behind the replies of what was handled: a stored task is always acknowledged.
            connection->stopping = true;
            if (!running) {
                post({connection, Outgoing::Idle, {}});
            }
        } else {
            closeWithCode(*connection, connection->closeCode());
        }
    }
}

void TWebSocketServer::accept(qintptr descriptor)
{
    if (m_connections.size() >= m_maxConnections && !evictSilent()) {
        ::close(int(descriptor));
        return;
    }
    makeRoomForHead();
    auto connection = std::make_shared<WsConnection>(MaxMessageBytes);
    auto* socket = new WsSocket(int(descriptor), this);
    socket->setHeldTotal(&m_unsentBytes);
    connection->socket = socket;
    connection->age.start();
    m_connections.insert(socket, connection);
    m_heads.push_back(connection);
    ++m_headCount;
    m_silent.push_back(connection);
    if (m_silent.size() > 2 * size_t(m_connections.size()) + 64) {
        // Pages that stay for long keep the front: what went behind them is swept out now and then.
        std::erase_if(m_silent, [](const std::weak_ptr<WsConnection>& entry) {
            const auto c = entry.lock();
            return !c || c->spoke || c->phase == WsConnection::Phase::Gone;
        });
    }
    if (!m_tickTimer->isActive()) {
        m_tickTimer->start();
    }
    socket->onReadable = [this, connection] { onReadable(connection); };
    socket->onFailed = [this, connection] { onGone(connection); };
    socket->onBytesWritten = [this, connection] {
        WsSocket* s = connection->socket;
        if (!s) {
            return;
        }
        if (connection->phase == WsConnection::Phase::Closing && connection->inputEnded && s->bytesToWrite() == 0) {
            // Both sides are done.
            s->abort();
            onGone(connection);
            return;
        }
        if (connection->pausedForMemory && s->bytesToWrite() == 0) {
            // It holds no output any more: it is below its share again.
            resumeInput(*connection);
        }
        if (connection->pausedForOutput && s->bytesToWrite() < kResumeUnsentBytes) {
            connection->pausedForOutput = false;
            readFrames(connection);
        }
        memoryWentDown();
    };
    QTimer::singleShot(m_headTimeoutMs, socket, [this, connection] {
        if (connection->phase == WsConnection::Phase::Head && connection->socket) {
            connection->socket->abort();
            onGone(connection);
        }
    });
    // A head that is already here is read at once: the connection never counts as slow for want of a turn.
    onReadable(connection);
}

// At the connection cap: the oldest connection that has not sent a request (its head, or a message once
// upgraded) goes, provided it has had its time to be read. @return true when one went.
bool TWebSocketServer::evictSilent()
{
    while (!m_silent.empty()) {
        const auto oldest = m_silent.front().lock();
        if (!oldest || oldest->spoke || !oldest->socket
            || (oldest->phase != WsConnection::Phase::Head && oldest->phase != WsConnection::Phase::Open)) {
            m_silent.pop_front();
            continue;
        }
        if (!oldest->age.hasExpired(MinHeadAgeMs)) {
            return false;
        }
        m_silent.pop_front();
        if (oldest->phase == WsConnection::Phase::Open) {
            oldest->socket->write(WsProtocol::closeFrame(WsProtocol::CloseGoingAway));
        }
        oldest->socket->abort();
        onGone(oldest);
        return true;
    }
    return false;
}

// Heads that never end must not keep pages out: when too many wait, the one waiting longest goes, provided it
// has had its time to be read.
void TWebSocketServer::makeRoomForHead()
{
    while (!m_heads.empty()) {
        const auto front = m_heads.front().lock();
        if (front && front->phase == WsConnection::Phase::Head) {
            break;
        }
        m_heads.pop_front();
    }
    while (m_headCount >= MaxPendingHeads && !m_heads.empty()) {
        const auto oldest = m_heads.front().lock();
        if (oldest && oldest->phase == WsConnection::Phase::Head && !oldest->age.hasExpired(MinHeadAgeMs)) {
            break;
        }
        m_heads.pop_front();
        if (oldest && oldest->phase == WsConnection::Phase::Head && oldest->socket) {
            oldest->socket->abort();
            onGone(oldest);
        }
    }
}

void TWebSocketServer::onReadable(const ConnectionPtr& connection)
{
    switch (connection->phase) {
    case WsConnection::Phase::Head:
        readHead(connection);
        break;
    case WsConnection::Phase::Open:
        readFrames(connection);
        break;
    case WsConnection::Phase::Closing:
        // What arrives is dropped; the peer's end of input completes the close.
        if (WsSocket* socket = connection->socket) {
            char sink[4096];
            // A bounded amount per turn: a peer that keeps sending must not hold the main thread.
            for (int turn = 0; turn < 64; ++turn) {
                qint64 got = 0;
                const auto result = socket->read(sink, sizeof sink, got);
                if (result == WsSocket::ReadResult::End) {
                    connection->inputEnded = true;
                    if (socket->bytesToWrite() == 0) {
                        socket->abort();
                        onGone(connection);
                    }
                    break;
                }
                if (result != WsSocket::ReadResult::Data) {
                    break;
                }
            }
        }
        break;
    case WsConnection::Phase::Gone:
        break;
    }
}

void TWebSocketServer::onGone(const ConnectionPtr& connection)
{
    if (connection->phase == WsConnection::Phase::Gone) {
        return;
    }
    if (connection->phase == WsConnection::Phase::Head) {
        --m_headCount;
    }
    connection->phase = WsConnection::Phase::Gone;
    connection->stopping = false;
    // Waiting messages can no longer be answered: they are dropped, not handled.
    dropQueue(*connection);
    forget(*connection);
    if (WsSocket* socket = connection->socket) {
        socket->abort();
        m_connections.remove(socket);
        socket->deleteLater();
    }
    memoryWentDown();
}

void TWebSocketServer::readHead(const ConnectionPtr& connection)
{
    WsSocket* socket = connection->socket;
    bool ended = false;
    for (;;) {
        const qint64 room = MaxHeadBytes + 1 - connection->head.size();
        if (room <= 0) {
            break;
        }
        const auto result = socket->read(connection->head, room);
        if (result == WsSocket::ReadResult::Failed) {
            return; // reported as gone
        }
        if (result == WsSocket::ReadResult::End) {
            ended = true;
            break;
        }
        if (result == WsSocket::ReadResult::Again) {
            break;
        }
    }
    connection->inputEnded = ended;
    const HttpHead head = HttpHead::parse(connection->head);
    if (!head.complete) {
        if (ended || connection->head.size() > MaxHeadBytes) {
            socket->abort();
            onGone(connection);
        }
        return;
    }
    --m_headCount;
    connection->phase = WsConnection::Phase::Closing;
    answerHead(connection, head);
}

void TWebSocketServer::answerHead(const ConnectionPtr& connection, const HttpHead& head)
{
    WsSocket* socket = connection->socket;
    const HttpHead::Answer answer = head.answer(m_allowedOrigins);
    if (answer == HttpHead::Answer::Forbidden) {
        recordRefusedOrigin(head.origin);
    }
    if (answer == HttpHead::Answer::Drop) {
        socket->abort();
        onGone(connection);
        return;
    }
    if (answer != HttpHead::Answer::Upgrade) {
        connection->head = QByteArray();
        socket->write(head.plainAnswer(answer));
        socket->shutdownWhenSent();
        QTimer::singleShot(kClosingTimeoutMs, socket, [this, connection] {
            if (connection->socket) {
                connection->socket->abort();
            }
            onGone(connection);
        });
        if (connection->inputEnded && socket->bytesToWrite() == 0) {
            socket->abort();
            onGone(connection);
        }
        return;
    }
    QByteArray answerBytes = head.switchingAnswer();
    WsProtocol::appendFrame(answerBytes, WsProtocol::OpText, ServiceReply::greeting());
    socket->write(answerBytes);
    connection->phase = WsConnection::Phase::Open;
    // Frames sent right behind the head are already here.
    const QByteArray rest = std::exchange(connection->head, QByteArray()).mid(head.size);
    const QScopedValueRollback<bool> reading(connection->reading, true);
    if (!rest.isEmpty() && !takeFrames(connection, rest)) {
        return;
    }
    if (connection->inputEnded) {
        onInputEnded(connection);
    }
    connection->reading = false;
    readFrames(connection);
}

// A program may send any Origin it likes: past a few distinct ones (case folded, as they are compared), no
// more are reported, and that is reported once.
void TWebSocketServer::recordRefusedOrigin(const QByteArray& origin)
{
    const QByteArray cut = origin.left(kMaxOriginBytes);
    const QByteArray folded = HttpHead::foldedOrigin(cut);
    if (m_refusedOrigins.contains(folded)) {
        return;
    }
    if (m_refusedOrigins.size() >= kMaxRefusedOrigins) {
        if (!std::exchange(m_refusedOriginsFull, true) && OnRefusedOriginsFull) {
            OnRefusedOriginsFull(int(m_refusedOrigins.size()));
        }
        return;
    }
    m_refusedOrigins.insert(folded);
    if (OnOriginRefused) {
        OnOriginRefused(QString::fromUtf8(cut));
    }
}

// Reads and parses what has arrived, unless the connection waits for its peer or its worker.
void TWebSocketServer::readFrames(const ConnectionPtr& connection)
{
    // Bytes must be parsed in their order: a call from inside the loop below leaves the reading to the loop.
    if (connection->reading) {
        return;
    }
    const QScopedValueRollback<bool> reading(connection->reading, true);
    char* const buffer = m_readBuffer.get();
    bool paused = false;
    while (connection->phase == WsConnection::Phase::Open && connection->socket && !connection->echoCode) {
        if (connection->pausedForOutput || connection->pausedForMemory) {
            paused = true;
            break;
        }
        qint64 pendingBytes = 0;
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->pausedForInput) {
                paused = true;
                break;
            }
            pendingBytes = connection->pendingBytes;
        }
        qint64 chunk = kReadChunk;
        if (waitForMemory(connection, pendingBytes, chunk)) {
            paused = true;
            break;
        }
        qint64 got = 0;
        const auto result = connection->socket->read(buffer, chunk, got);
        if (result == WsSocket::ReadResult::Data) {
            if (!takeFrames(connection, QByteArrayView(buffer, got))) {
                return;
            }
        } else if (result == WsSocket::ReadResult::End) {
            onInputEnded(connection);
        }
        // One read per turn: a peer that sends again as soon as it is answered must not keep the others
        // waiting. What is left makes the socket readable again on the next turn of the event loop.
        break;
    }
    if (connection->socket && connection->phase == WsConnection::Phase::Open) {
        // A paused connection is not watched: the peer's bytes wait in the kernel and its window closes.
        connection->socket->setReading(!paused && !connection->echoCode && !connection->inputEnded);
    }
    if (connection->phase != WsConnection::Phase::Open) {
        return;
    }
    countUnread(*connection);
    if (m_queuedBytes + m_unreadBytes > m_maxTotalQueuedBytes) {
        closeWithCode(*connection, WsProtocol::CloseTooMuchData);
    }
}

/// Feeds @p bytes to the connection's parser and acts on each event. @return false when the connection no
/// longer reads frames (closed, closing, or the peer's Close came).
bool TWebSocketServer::takeFrames(const ConnectionPtr& connection, QByteArrayView bytes)
{
    WsConnection& c = *connection;
    while (!bytes.isEmpty()) {
        qsizetype used = 0;
        const WsFrameParser::Event event = c.parser.parse(bytes, used);
        bytes = bytes.sliced(used);
        switch (event) {
        case WsFrameParser::Event::None:
            break;
        case WsFrameParser::Event::Ping: {
            // Built in place: the socket joins it to what it holds, so a pong costs its bytes only.
            m_pong.resize(0);
            WsProtocol::appendFrame(m_pong, WsProtocol::OpPong, c.parser.control());
            writeControl(c, QByteArrayView(m_pong));
            break;
        }
        case WsFrameParser::Event::Pong:
            break;
        case WsFrameParser::Event::Close:
            closeAfterReplies(connection, c.parser.closeCode());
            return false;
        case WsFrameParser::Event::Error:
            closeWithCode(c, c.parser.closeCode());
            return false;
        case WsFrameParser::Event::Message: {
            c.spoke = true;
            WsMessage message;
            message.bytes = c.parser.takeMessage(message.checkedUtf8);
            message.size = message.bytes.size();
            countUnread(c);
            if (!answerAtOnce(c, message)) {
                enqueue(connection, std::move(message));
            }
            if (c.phase != WsConnection::Phase::Open) {
                return false;
            }
            break;
        }
        }
    }
    return c.phase == WsConnection::Phase::Open;
}

// The peer has ended its sending side: what it sent is answered, then the Close goes out.
void TWebSocketServer::onInputEnded(const ConnectionPtr& connection)
{
    connection->inputEnded = true;
    if (connection->phase == WsConnection::Phase::Open && !connection->echoCode) {
        closeAfterReplies(connection, WsProtocol::CloseNormal);
    }
}

// A small message is read here; one that needs nothing but itself (TServiceActions::IsQuick) is answered at
// once, without the round trip to a worker, when that keeps the replies in order: nothing of the connection
// waits or runs, and none of its replies is on its way. One that needs a worker takes the request read here
// along. @return true when answered (or found to need no reply).
bool TWebSocketServer::answerAtOnce(WsConnection& connection, WsMessage& message)
{
    if (message.bytes.size() > kQuickMessageBytes || connection.repliesInFlight.load() != 0) {
        return false;
    }
    {
        QMutexLocker lock(&connection.mutex);
        if (connection.running || !connection.pending.empty() || connection.closed) {
            return false;
        }
    }
    if (!message.checkedUtf8 && !WsProtocol::isValidUtf8(message.bytes)) {
        return false;
    }
    TServiceActions::Request request = m_actions.Read(std::exchange(message.bytes, QByteArray()));
    if (!m_actions.IsQuick(request)) {
        message.request = std::move(request);
        return false;
    }
    if (std::optional<QByteArray> reply = m_actions.Run(request)) {
        send(connection, *reply);
    }
    return true;
}

void TWebSocketServer::enqueue(const ConnectionPtr& connection, WsMessage message)
{
    const qint64 size = message.cost();
    bool start = false;
    {
        QMutexLocker lock(&connection->mutex);
        if (connection->closed) {
            return;
        }
        // Only this thread adds to the totals, so the check holds until the add.
        if (connection->pendingBytes + size > MaxQueuedBytes
            || m_queuedBytes + m_unreadBytes + size > m_maxTotalQueuedBytes) {
            lock.unlock();
            closeWithCode(*connection, WsProtocol::CloseTooMuchData);
            return;
        }
        connection->pending.push_back(std::move(message));
        connection->pendingBytes += size;
        m_queuedBytes += size;
        if (qsizetype(connection->pending.size()) >= MaxWaitingMessages) {
            connection->pausedForInput = true;
        }
        if (!connection->running) {
            connection->running = true;
            start = true;
        }
    }
    if (start) {
        m_pool->start([this, connection] { drain(connection); });
    }
}

// Brings the count of bytes of messages still arriving up to date with @p connection.
void TWebSocketServer::countUnread(WsConnection& connection)
{
    const qint64 now = connection.parser.bufferedBytes();
    m_unreadBytes += now - connection.unread;
    connection.unread = now;
}

// For a connection that is closing or gone: nothing of what was arriving counts any longer.
void TWebSocketServer::forget(WsConnection& connection)
{
    connection.parser.clear();
    countUnread(connection);
}

void TWebSocketServer::dropQueue(WsConnection& connection)
{
    m_queuedBytes -= connection.closeQueue();
}

void TWebSocketServer::send(WsConnection& connection, QByteArrayView payload)
{
    if (connection.phase != WsConnection::Phase::Open || !connection.socket) {
        return;
    }
    QByteArray frame;
    WsProtocol::appendFrame(frame, WsProtocol::OpText, payload);
    writeControl(connection, frame);
}

// Writes @p frame; a peer that does not take what it is sent is not read from until it does.
void TWebSocketServer::writeControl(WsConnection& connection, const QByteArray& frame)
{
    if (connection.socket) {
        connection.socket->write(frame);
        pauseForOutput(connection);
    }
}

void TWebSocketServer::writeControl(WsConnection& connection, QByteArrayView frame)
{
    if (connection.socket) {
        connection.socket->write(frame);
        pauseForOutput(connection);
    }
}

void TWebSocketServer::pauseForOutput(WsConnection& connection)
{
    WsSocket* socket = connection.socket;
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        connection.pausedForOutput = true;
        if (!connection.reading) {
            socket->setReading(false);
        }
    }
}

// Answers the peer's Close (or end of input) with @p code once the messages already received have their
// replies, in order.
void TWebSocketServer::closeAfterReplies(const ConnectionPtr& connection, quint16 code)
{
    WsConnection& c = *connection;
    bool running = false;
    {
        QMutexLocker lock(&c.mutex);
        running = c.running;
        // Nothing more is queued; a running worker reports when it is done.
        c.closed = true;
    }
    const bool repliesWaiting = c.repliesInFlight.load() != 0;
    if (!running && !repliesWaiting) {
        closeWithCode(c, code);
        return;
    }
    c.echoCode = code;
    c.stopping = true;
    forget(c);
    if (c.socket) {
        c.socket->setReading(false);
    }
    if (!running) {
        // Replies wait in the outbox: the close goes behind them.
        post({connection, Outgoing::Idle, {}});
    }
}

// Sends a close frame with @p code and ends the sending side once it has gone out; what arrives from then on
// is dropped, and so are the connection's waiting messages. The peer closes its side in turn (or the closing
// time runs out).
void TWebSocketServer::closeWithCode(WsConnection& connection, quint16 code)
{
    if (connection.phase != WsConnection::Phase::Open || !connection.socket) {
        return;
    }
    connection.phase = WsConnection::Phase::Closing;
    connection.stopping = false;
    dropQueue(connection);
    forget(connection);
    WsSocket* socket = connection.socket;
    socket->write(WsProtocol::closeFrame(WsProtocol::CloseCode(code)));
    socket->shutdownWhenSent();
    // Reading goes on only to see the peer's end.
    socket->setReading(!connection.inputEnded);
    auto self = m_connections.value(socket);
    QTimer::singleShot(kClosingTimeoutMs, socket, [this, self] {
        if (self->socket) {
            self->socket->abort();
        }
        onGone(self);
    });
    if (connection.inputEnded && socket->bytesToWrite() == 0) {
        socket->abort();
        onGone(self);
    }
}

// Runs on a worker: handles the connection's messages in order until its queue is empty.
void TWebSocketServer::drain(ConnectionPtr connection)
{
    for (;;) {
        WsMessage message;
        bool resume = false;
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->pending.empty()) {
                connection->running = false;
                if (connection->closed) {
                    lock.unlock();
                    post({connection, Outgoing::Idle, {}});
                }
                return;
            }
            message = std::move(connection->pending.front());
            connection->pending.pop_front();
            connection->pendingBytes -= message.cost();
            if (connection->pausedForInput && qsizetype(connection->pending.size()) <= kResumeWaitingMessages) {
                connection->pausedForInput = false;
                resume = true;
            }
        }
        if (resume) {
            post({connection, Outgoing::Resume, {}});
        }
        const qint64 size = message.cost();
        std::optional<QByteArray> reply;
        // A request that waits for a card reader waits in that reader's queue, not on this worker: its reply
        // comes from the reader's thread, and the connection's next messages wait behind it.
        ServiceReply::Later later(
            [this, connection, size](
                std::optional<QByteArray> answer) { answerLater(connection, size, std::move(answer)); },
            [connection] {
                QMutexLocker lock(&connection->mutex);
                return !connection->dropped;
            });
        ++m_readerWaits;
        try {
            // Read from the bytes themselves, which go once the request no longer needs them; only a binary
            // message that is not UTF-8 is decoded (its faults replaced) first.
            QByteArray bytes = std::exchange(message.bytes, QByteArray());
            TServiceActions::Request request = message.request          ? std::move(*message.request)
                : message.checkedUtf8 || WsProtocol::isValidUtf8(bytes) ? m_actions.Read(std::move(bytes))
                                                                        : m_actions.ReadText(QString::fromUtf8(bytes));
            message.request.reset();
            reply = m_actions.Run(request, &later);
        } catch (const std::bad_alloc&) {
            reply = ServiceReply::readError(u"内存不足"_s);
        }
        if (later.taken()) {
            return;
        }
        --m_readerWaits;
        handOverReply(connection, size, std::move(reply));
        if (size >= 2 * kTrimAfterBytes) {
            QMetaObject::invokeMethod(this, &TWebSocketServer::scheduleTrim, Qt::QueuedConnection);
        }
    }
}

// A worker or a reader's thread: the handled message of @p size bytes leaves the total, its reply (if any)
// counts against it until it is written.
void TWebSocketServer::handOverReply(const ConnectionPtr& connection, qint64 size, std::optional<QByteArray> reply)
{
    if (reply) {
        m_queuedBytes += reply->size();
    }
    m_queuedBytes -= size;
    if (reply) {
        // Counted before this thread can let go of the connection, so that no quick reply overtakes it.
        ++connection->repliesInFlight;
        post({connection, Outgoing::Reply, std::move(*reply)});
    }
}

// A reader's thread: the reply of a request that waited for the reader (nothing when its connection went);
// the connection's next messages go on, in order, on a worker.
void TWebSocketServer::answerLater(const ConnectionPtr& connection, qint64 size, std::optional<QByteArray> reply)
{
    handOverReply(connection, size, std::move(reply));
    m_pool->start([this, connection] { drain(connection); });
    --m_readerWaits;
}

// Any thread: hands @p outgoing to the main thread; one wake-up serves every item posted meanwhile, in order.
void TWebSocketServer::post(Outgoing outgoing)
{
    bool wake = false;
    {
        QMutexLocker lock(&m_outboxMutex);
        m_outbox.push_back(std::move(outgoing));
        wake = !std::exchange(m_outboxPosted, true);
    }
    if (wake) {
        QMetaObject::invokeMethod(this, &TWebSocketServer::flushOutbox, Qt::QueuedConnection);
    }
}

void TWebSocketServer::flushOutbox()
{
    std::vector<Outgoing> items;
    {
        QMutexLocker lock(&m_outboxMutex);
        items.swap(m_outbox);
        m_outboxPosted = false;
    }
    for (Outgoing& item : items) {
        WsConnection& connection = *item.connection;
        switch (item.kind) {
        case Outgoing::Reply:
            send(connection, item.bytes);
            m_queuedBytes -= item.bytes.size();
            --connection.repliesInFlight;
            break;
        case Outgoing::Resume:
            readFrames(item.connection);
            break;
        case Outgoing::Idle:
            if (connection.stopping && connection.repliesInFlight.load() == 0) {
                bool running = false;
                {
                    QMutexLocker lock(&connection.mutex);
                    running = connection.running;
                }
                if (!running) {
                    closeWithCode(connection, connection.closeCode());
                }
            }
            break;
        }
    }
    memoryWentDown();
}

void TWebSocketServer::scheduleTrim()
{
    m_trimWanted = true;
    m_trimTimer->start();
}

// Over the service-wide bound: @return true when @p connection holds at least its share (the bound spread over
// the connections) and is not to be read until memory has gone down; otherwise @p chunk is lowered to what it may
// read now. @p pendingBytes: its messages waiting for the worker.
bool TWebSocketServer::waitForMemory(const ConnectionPtr& connection, qint64 pendingBytes, qint64& chunk)
{
    if (heldBytes() <= m_maxHeldBytes || leadsInput(connection)) {
        return false;
    }
    m_trimWanted = true;
    const qint64 share = m_maxHeldBytes / qMax<qint64>(1, m_connections.size());
    const qint64 own = connection->socket->heldBytes() + pendingBytes + connection->unread;
    if (own >= share) {
        connection->pausedForMemory = true;
        m_memoryPaused.push_back(connection);
        return true;
    }
    chunk = qBound(kPressedReadMin, share, kPressedReadMax);
    return false;
}

// Over the bound, one connection in the middle of a message may finish it (a message larger than the bound
// could not arrive otherwise): the first one found, until its message is complete. @return true for that one.
bool TWebSocketServer::leadsInput(const ConnectionPtr& connection)
{
    if (!connection->parser.inMessage()) {
        return false;
    }
    const auto leader = m_inputLeader.lock();
    if (leader == connection) {
        return true;
    }
    if (leader && leader->phase == WsConnection::Phase::Open && leader->parser.inMessage()) {
        return false;
    }
    m_inputLeader = connection;
    return true;
}

// Watches @p connection's input again unless something else holds it back. Never reads here: this may run
// while another connection's bytes are being parsed.
void TWebSocketServer::resumeInput(WsConnection& connection)
{
    connection.pausedForMemory = false;
    if (connection.phase != WsConnection::Phase::Open || !connection.socket || connection.reading
        || connection.pausedForOutput || connection.echoCode || connection.inputEnded) {
        return;
    }
    {
        QMutexLocker lock(&connection.mutex);
        if (connection.pausedForInput) {
            return;
        }
    }
    connection.socket->setReading(true);
}

// Something held has gone: the paused connections are read again once what is held is down to three quarters
// of the bound, and memory left behind by a load is given back once the load has gone.
void TWebSocketServer::memoryWentDown()
{
    const qint64 held = heldBytes();
    if (!m_memoryPaused.empty() && held <= m_maxHeldBytes / 4 * 3) {
        const auto paused = std::exchange(m_memoryPaused, {});
        for (const auto& entry : paused) {
            if (const auto connection = entry.lock(); connection && connection->pausedForMemory) {
                resumeInput(*connection);
            }
        }
    }
    if (m_trimWanted && held < kIdleHeldBytes && !m_trimTimer->isActive()) {
        m_trimTimer->start();
    }
}

// While connections exist: closes those whose output has stalled, and keeps parts of messages from holding
// everything up.
void TWebSocketServer::tick()
{
    if (m_connections.isEmpty()) {
        m_tickTimer->stop();
        memoryWentDown();
        return;
    }
    // A peer that reads slowly makes progress; one that takes nothing for the stall limit goes.
    std::vector<ConnectionPtr> stalled;
    for (const auto& connection : std::as_const(m_connections)) {
        if (connection->phase == WsConnection::Phase::Open && connection->socket
            && connection->socket->stalledMs() >= m_outputStallMs) {
            stalled.push_back(connection);
        }
    }
    for (const auto& connection : stalled) {
        connection->socket->reset();
        onGone(connection);
    }
    const qint64 held = heldBytes();
    if (held >= kTrimAfterBytes) {
        m_trimWanted = true;
    }
    std::erase_if(m_memoryPaused, [](const std::weak_ptr<WsConnection>& entry) {
        const auto connection = entry.lock();
        return !connection || !connection->pausedForMemory || connection->phase != WsConnection::Phase::Open;
    });
    // Paused connections in the middle of messages hold what they have; when that is what keeps the rest
    // paused and no message is being finished, the one furthest on finishes its message.
    const auto leader = m_inputLeader.lock();
    if (!m_memoryPaused.empty()
        && !(leader && leader->phase == WsConnection::Phase::Open && leader->parser.inMessage())) {
        qint64 arriving = 0;
        ConnectionPtr furthest;
        for (const auto& entry : m_memoryPaused) {
            const auto connection = entry.lock();
            arriving += connection->unread;
            if (connection->parser.inMessage() && (!furthest || connection->unread > furthest->unread)) {
                furthest = connection;
            }
        }
        if (furthest && held - arriving <= m_maxHeldBytes / 4 * 3) {
            m_inputLeader = furthest;
            resumeInput(*furthest);
        }
    }
    memoryWentDown();
}
