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

// Bytes taken from a socket at a time.
constexpr qint64 kReadChunk = 256 * 1024;
// A paused connection is read again once its unsent bytes fall below this.
constexpr qint64 kResumeUnsentBytes = 256 * 1024;
// ... or once its waiting messages fall to this.
constexpr int kResumeWaitingMessages = 16;
// A connection told to close that does not take its last bytes, or does not end its side, is dropped after this.
constexpr int kClosingTimeoutMs = 5000;
// A message this large leaves memory behind that is given back to the system once the service is idle.
constexpr qint64 kTrimAfterBytes = 1024 * 1024;
constexpr int kTrimDelayMs = 1000;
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
    , m_readBuffer(std::make_unique<char[]>(kReadChunk))
{
    m_pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount() * 2 - 1));
    // Test seam: a shorter head time, so that tests need not wait the full time.
    m_headTimeoutMs = TestSeams::httpHeadTimeoutMs().value_or(HeadTimeoutMs);
    const rlim_t files = raiseOpenFilesLimit();
    if (files != RLIM_INFINITY && files < rlim_t(MaxConnections) + kReservedFiles) {
        m_maxConnections = int(qMax<rlim_t>(files, 2 * kReservedFiles) - kReservedFiles);
    }
    // A crowd that connects at once must not find the accept queue full.
    m_tcpServer->setListenBacklogSize(4096);
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(kTrimDelayMs);
    connect(m_trimTimer, &QTimer::timeout, this, [this] {
        if (m_queuedBytes == 0 && m_unreadBytes == 0) {
            ::malloc_trim(0);
        } else {
            m_trimTimer->start(); // once the service is idle
        }
    });
    static_cast<DescriptorServer*>(m_tcpServer)->onDescriptor = [this](qintptr descriptor) { accept(descriptor); };
}

TWebSocketServer::~TWebSocketServer()
{
    m_tcpServer->close();
    closeConnections();
    WaitForWorkers();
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

void TWebSocketServer::setLimitsForTesting(int maxConnections, qint64 maxTotalQueuedBytes)
{
    m_maxConnections = maxConnections;
    m_maxTotalQueuedBytes = maxTotalQueuedBytes;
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
    if (m_connections.size() >= m_maxConnections) {
        ::close(int(descriptor));
        return;
    }
    makeRoomForHead();
    auto connection = std::make_shared<WsConnection>(MaxMessageBytes);
    auto* socket = new WsSocket(int(descriptor), this);
    connection->socket = socket;
    connection->age.start();
    m_connections.insert(socket, connection);
    m_heads.push_back(connection);
    ++m_headCount;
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
        if (connection->pausedForOutput && s->bytesToWrite() < kResumeUnsentBytes) {
            connection->pausedForOutput = false;
            readFrames(connection);
        }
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
        // A program may send any Origin it likes: past a few distinct ones, no more are recorded.
        const QString origin = QString::fromUtf8(head.origin.left(kMaxOriginBytes));
        if (m_refusedOrigins.size() < kMaxRefusedOrigins && !m_refusedOrigins.contains(origin)) {
            m_refusedOrigins.insert(origin);
            if (OnOriginRefused) {
                OnOriginRefused(origin);
            }
        }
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
        if (connection->pausedForOutput) {
            paused = true;
            break;
        }
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->pausedForInput) {
                paused = true;
                break;
            }
        }
        qint64 got = 0;
        const auto result = connection->socket->read(buffer, kReadChunk, got);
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
            QByteArray pong;
            WsProtocol::appendFrame(pong, WsProtocol::OpPong, c.parser.control());
            writeControl(c, pong);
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
    WsSocket* socket = connection.socket;
    if (!socket) {
        return;
    }
    socket->write(frame);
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
        // The message counts against the total until it is handled.
        m_queuedBytes -= size;
        if (reply) {
            // Counted before this worker can let go of the connection, so that no quick reply overtakes it.
            ++connection->repliesInFlight;
            post({connection, Outgoing::Reply, std::move(*reply)});
        }
        if (size >= 2 * kTrimAfterBytes) {
            QMetaObject::invokeMethod(this, &TWebSocketServer::scheduleTrim, Qt::QueuedConnection);
        }
    }
}

// A reader's thread: the reply of a request that waited for the reader (nothing when its connection went);
// the connection's next messages go on, in order, on a worker.
void TWebSocketServer::answerLater(const ConnectionPtr& connection, qint64 size, std::optional<QByteArray> reply)
{
    m_queuedBytes -= size;
    if (reply) {
        ++connection->repliesInFlight;
        post({connection, Outgoing::Reply, std::move(*reply)});
    }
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
}

void TWebSocketServer::scheduleTrim()
{
    m_trimTimer->start();
}
