#include "service/transport/TWebSocketServer.h"

#include "platform/core/TestSeams.h"
#include "readers/remote/ReaderClient.h"
#include "service/transport/WsProtocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <linux/sockios.h>
#include <malloc.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

// Bytes taken from a socket at a time; also what Qt may hold for a connection that is not being read.
constexpr qint64 kReadChunk = 256 * 1024;
// A paused connection is read again once its unsent replies fall below this.
constexpr qint64 kResumeUnsentBytes = 256 * 1024;
// ... or once its waiting messages fall to this.
constexpr int kResumeWaitingMessages = 16;
// A connection told to close that does not take its last bytes is dropped after this time.
constexpr int kClosingTimeoutMs = 5000;
// A message this large leaves memory behind that is given back to the system once the service is idle.
constexpr qint64 kTrimAfterBytes = 1024 * 1024;
constexpr int kTrimDelayMs = 1000;
// Messages up to this size may be answered on the main thread when they need nothing else.
constexpr qsizetype kQuickMessageBytes = 4096;
// Descriptors kept free for the database, task files and process starts when the connection cap is set.
constexpr rlim_t kReservedFiles = 256;

struct RequestHead {
    bool complete = false;
    bool crlfEnd = false; ///< the blank line that ends the head is CR LF CR LF
    qsizetype size = 0; ///< bytes of the head, blank line included
    QByteArray method;
    QString path; ///< target up to "?", URL-decoded; of an absolute target, the part after the host
    bool upgrade = false; ///< header Upgrade naming "websocket" ignoring case
    QByteArray key; ///< Sec-WebSocket-Key
    QByteArray version; ///< Sec-WebSocket-Version
};

/// @return the offset of the line feed that ends the head's last line, or -1 while the head is incomplete.
/// Lines may end in CR LF or, as common servers tolerate, in a bare LF.
qsizetype headEnd(const QByteArray& bytes)
{
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        const qsizetype next = i + 1;
        if (next < bytes.size()
            && (bytes[next] == '\n' || (bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n'))) {
            return i;
        }
    }
    return -1;
}

RequestHead parseHead(const QByteArray& bytes)
{
    RequestHead head;
    const qsizetype end = headEnd(bytes);
    if (end < 0) {
        return head;
    }
    head.complete = true;
    head.crlfEnd = end > 0 && bytes.mid(end - 1, 4) == "\r\n\r\n";
    head.size = end + (bytes[end + 1] == '\r' ? 3 : 2);
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).simplified().split(' ');
    head.method = requestLine.value(0);
    QByteArray target = requestLine.value(1);
    const qsizetype query = target.indexOf('?');
    if (query >= 0) {
        target.truncate(query);
    }
    // A proxy sends the absolute form "http://host:port/hello".
    if (const qsizetype scheme = target.indexOf("://"); scheme > 0 && !target.startsWith('/')) {
        const qsizetype slash = target.indexOf('/', scheme + 3);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    head.path = QUrl::fromPercentEncoding(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            for (const QByteArray& token : value.split(',')) {
                head.upgrade = head.upgrade || token.trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
            }
        } else if (name == "sec-websocket-key") {
            head.key = value;
        } else if (name == "sec-websocket-version") {
            head.version = value;
        }
    }
    return head;
}

/// XORs @p size bytes at @p data with the frame's mask, starting at mask byte @p pos.
void unmask(char* data, qsizetype size, const quint8 (&mask)[4], quint32 pos)
{
    qsizetype i = 0;
    // Eight bytes at a time with the mask turned to start at this position.
    quint8 turned[8];
    for (int k = 0; k < 8; ++k) {
        turned[k] = mask[(pos + quint32(k)) & 3];
    }
    quint64 word;
    std::memcpy(&word, turned, 8);
    for (; i + 8 <= size; i += 8) {
        quint64 chunk;
        std::memcpy(&chunk, data + i, 8);
        chunk ^= word;
        std::memcpy(data + i, &chunk, 8);
    }
    for (; i < size; ++i) {
        data[i] = char(data[i] ^ mask[(pos + quint32(i)) & 3]);
    }
}

/// @return true when nothing that was written to @p socket waits to be sent or acknowledged by the peer.
bool sentEverything(const QTcpSocket* socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return true;
    }
    int unsent = 0;
    return socket->bytesToWrite() == 0 && ::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &unsent) == 0
        && unsent == 0;
}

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

} // namespace

// One received message, as UTF-8 bytes; the worker reads the request from them.
struct TWebSocketServer::Message {
    QByteArray bytes;
    bool checkedUtf8 = false; ///< a text message: its bytes are known to be well-formed UTF-8

    /// What the message counts against the budgets: the size of its text once the worker has decoded it
    /// (at most two bytes for each byte received).
    qint64 cost() const
    {
        return bytes.size() * qint64(sizeof(QChar));
    }
};

// What a worker hands back to the main thread.
struct TWebSocketServer::Outgoing {
    enum Kind {
        Reply, ///< send bytes as a text message
        Resume, ///< the connection's waiting messages have gone down: read it again
        Idle, ///< the connection's worker has finished while the connection is closing
    };
    std::shared_ptr<Connection> connection;
    Kind kind = Reply;
    QByteArray bytes;
};

// One accepted connection.
struct TWebSocketServer::Connection {
    enum class Phase {
        Head, ///< request head still arriving
        Open, ///< upgraded: frames
        Closing, ///< told to close: what arrives is dropped
        Gone,
    };

    // Main thread only.
    QPointer<QTcpSocket> socket;
    Phase phase = Phase::Head;
    QByteArray header; ///< an incomplete frame header
    bool inFrame = false;
    quint8 frameOpcode = 0;
    bool frameFin = false;
    quint64 frameRemaining = 0;
    quint8 mask[4] = {0, 0, 0, 0};
    quint32 maskPos = 0;
    QByteArray control; ///< payload of the control frame arriving
    QByteArray message; ///< payload so far of the data message arriving
    quint8 messageOpcode = 0; ///< text or binary while a message is arriving, else 0
    qint64 unread = 0; ///< what of this connection counts in m_unreadBytes
    bool pausedForOutput = false;
    bool reading = false; ///< readFrames runs (a reply written on the way may report progress at once)
    bool stopping = false; ///< close once the worker is idle (the service stops, or the peer sent Close)
    quint16 echoCode = 0; ///< the code to echo once the peer's Close has come, else 0

    quint16 closeCode() const
    {
        return echoCode ? echoCode : quint16(WsProtocol::CloseGoingAway);
    }

    QMutex mutex; // guards the fields below
    std::deque<Message> pending;
    qint64 pendingBytes = 0;
    bool running = false; ///< a worker drains this queue
    bool pausedForInput = false; ///< too many messages waiting: not read until the worker catches up
    bool closed = false; ///< nothing more is queued (closing, or the peer has sent Close)
};

TWebSocketServer::TWebSocketServer(QObject* parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_pool(std::make_unique<QThreadPool>())
    , m_trimTimer(new QTimer(this))
{
    m_pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount() * 2 - 1));
    // A worker that waits for a card reader gives its place in the pool to other requests meanwhile.
    ReaderClient::setWorkerPool(m_pool.get());
    // Test seam: a shorter head time, so that tests need not wait the full time.
    m_headTimeoutMs = TestSeams::httpHeadTimeoutMs().value_or(HeadTimeoutMs);
    const rlim_t files = raiseOpenFilesLimit();
    if (files != RLIM_INFINITY && files < rlim_t(MaxConnections) + kReservedFiles) {
        m_maxConnections = int(qMax<rlim_t>(files, 2 * kReservedFiles) - kReservedFiles);
    }
    m_tcpServer->setMaxPendingConnections(1000);
    // A crowd that connects at once must not find the accept queue full.
    m_tcpServer->setListenBacklogSize(1024);
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(kTrimDelayMs);
    connect(m_trimTimer, &QTimer::timeout, this, [this] {
        if (m_queuedBytes == 0 && m_unreadBytes == 0) {
            ::malloc_trim(0);
        } else {
            m_trimTimer->start(); // once the service is idle
        }
    });
    connect(m_tcpServer, &QTcpServer::newConnection, this, &TWebSocketServer::onNewTcpConnection);
}

TWebSocketServer::~TWebSocketServer()
{
    m_tcpServer->close();
    closeConnections();
    WaitForWorkers();
    ReaderClient::clearWorkerPool(m_pool.get());
}

void TWebSocketServer::WaitForWorkers()
{
    // A worker may wait for the main thread (task window, message box): keep serving it until all are done.
    while (!m_pool->waitForDone(20)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    flushOutbox();
    // Connections being closed send their last replies; a peer that does not read them is dropped.
    const QDeadlineTimer deadline(kClosingTimeoutMs);
    // The end of the run need not wait for peers to close their side once they have got everything.
    const auto closing = [this] {
        for (const auto& connection : std::as_const(m_connections)) {
            if (connection->stopping
                || (connection->phase == Connection::Phase::Closing && !sentEverything(connection->socket))) {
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
        if ((connection->phase == Connection::Phase::Closing || connection->stopping) && connection->socket) {
            connection->socket->abort();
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
        const QString override = TestSeams::listenAddress();
        if (!override.isEmpty()) {
            address = QHostAddress(override);
        }
        ok = m_tcpServer->listen(address, static_cast<quint16>(port));
        if (!ok && error) {
            switch (m_tcpServer->serverError()) {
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
            error->message = error->code ? u"Socket Error # %1 %2"_s.arg(error->code).arg(m_tcpServer->errorString())
                                         : m_tcpServer->errorString();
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

void TWebSocketServer::setTargetWnd(WinMsg::HWND hwnd)
{
    m_actions.setTargetWnd(hwnd);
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
        if (connection->phase == Connection::Phase::Head) {
            connection->socket->abort();
            continue;
        }
        if (connection->phase != Connection::Phase::Open) {
            continue;
        }
        bool running = false;
        {
            QMutexLocker lock(&connection->mutex);
            connection->closed = true;
            connection->pending.clear();
            m_queuedBytes -= connection->pendingBytes;
            connection->pendingBytes = 0;
            running = connection->running;
        }
        if (running) {
            connection->stopping = true;
        } else {
            closeWithCode(*connection, connection->closeCode());
        }
    }
}

void TWebSocketServer::onNewTcpConnection()
{
    while (QTcpSocket* socket = m_tcpServer->nextPendingConnection()) {
        if (m_connections.size() >= m_maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        while (!m_heads.empty()) {
            const auto front = m_heads.front().lock();
            if (front && front->phase == Connection::Phase::Head) {
                break;
            }
            m_heads.pop_front();
        }
        // Heads that never end must not keep pages out: the oldest waiting one makes room.
        while (m_headCount >= MaxPendingHeads && !m_heads.empty()) {
            const auto oldest = m_heads.front().lock();
            m_heads.pop_front();
            if (oldest && oldest->phase == Connection::Phase::Head && oldest->socket) {
                oldest->socket->abort();
            }
        }
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.insert(socket, connection);
        m_heads.push_back(connection);
        ++m_headCount;
        socket->setReadBufferSize(kReadChunk);
        auto* timer = new QTimer(socket);
        timer->setObjectName(u"headTimer"_s);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { onDisconnected(connection); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] {
            endSending(*connection);
            if (connection->pausedForOutput && connection->socket
                && connection->socket->bytesToWrite() < kResumeUnsentBytes) {
                connection->pausedForOutput = false;
                readFrames(connection);
            }
        });
        timer->start(m_headTimeoutMs);
        if (socket->bytesAvailable() > 0) {
            onReadyRead(connection);
        }
    }
}

void TWebSocketServer::onReadyRead(const std::shared_ptr<Connection>& connection)
{
    switch (connection->phase) {
    case Connection::Phase::Head:
        onHead(connection);
        break;
    case Connection::Phase::Open:
        if (!connection->echoCode) {
            readFrames(connection);
            break;
        }
        [[fallthrough]]; // after the peer's Close nothing more is read
    case Connection::Phase::Closing:
        if (connection->socket) {
            connection->socket->readAll();
        }
        break;
    case Connection::Phase::Gone:
        break;
    }
}

void TWebSocketServer::onDisconnected(const std::shared_ptr<Connection>& connection)
{
    if (connection->phase == Connection::Phase::Head) {
        --m_headCount;
    }
    connection->phase = Connection::Phase::Gone;
    connection->stopping = false;
    {
        // Waiting messages can no longer be answered: they are dropped, not handled.
        QMutexLocker lock(&connection->mutex);
        connection->closed = true;
        connection->pending.clear();
        m_queuedBytes -= connection->pendingBytes;
        connection->pendingBytes = 0;
    }
    forget(*connection);
    if (QTcpSocket* socket = connection->socket) {
        m_connections.remove(socket);
        socket->deleteLater();
    }
}

void TWebSocketServer::onHead(const std::shared_ptr<Connection>& connection)
{
    QTcpSocket* socket = connection->socket;
    const QByteArray bytes = socket->peek(MaxHeadBytes + 1);
    const RequestHead head = parseHead(bytes);
    if (!head.complete) {
        if (bytes.size() > MaxHeadBytes) {
            socket->abort();
        }
        return;
    }
    delete socket->findChild<QTimer*>(u"headTimer"_s, Qt::FindDirectChildrenOnly);
    connection->phase = Connection::Phase::Closing;
    --m_headCount;
    if (head.path.compare(QLatin1String("/hello"), Qt::CaseInsensitive) == 0) {
        socket->readAll();
        // Pages of any origin may read the answer; a HEAD request gets the fields only.
        QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
                            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        if (head.method != "HEAD") {
            answer += "hello world";
        }
        socket->write(answer);
        socket->disconnectFromHost();
        return;
    }
    if (head.upgrade && (!head.crlfEnd || head.key.isEmpty() || head.version != "13")) {
        // An upgrade that the handshake cannot answer is refused at once rather than left waiting; a client of
        // another protocol version learns the one spoken here.
        socket->readAll();
        socket->write(head.crlfEnd && !head.key.isEmpty()
                ? QByteArray("HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n")
                : QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        socket->disconnectFromHost();
        return;
    }
    if (!head.upgrade) {
        socket->abort();
        return;
    }
    socket->read(head.size);
    QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: "
        + WsProtocol::acceptKey(head.key) + "\r\n\r\n";
    WsProtocol::appendFrame(answer, WsProtocol::OpText, ServiceReply::greeting());
    socket->write(answer);
    connection->phase = Connection::Phase::Open;
    // Frames sent right behind the head are already here.
    readFrames(connection);
}

// Reads and parses what has arrived, unless the connection waits for its peer or its worker.
void TWebSocketServer::readFrames(const std::shared_ptr<Connection>& connection)
{
    // Bytes must be parsed in their order: a call from inside the loop below leaves the reading to the loop.
    if (connection->reading) {
        return;
    }
    const QScopedValueRollback<bool> reading(connection->reading, true);
    while (connection->phase == Connection::Phase::Open && connection->socket && !connection->pausedForOutput
        && !connection->echoCode) {
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->pausedForInput) {
                break;
            }
        }
        const qint64 available = connection->socket->bytesAvailable();
        if (available <= 0) {
            break;
        }
        const QByteArray chunk = connection->socket->read(qMin(available, kReadChunk));
        if (!parseFrames(connection, chunk.constData(), chunk.size())) {
            return;
        }
    }
    if (connection->phase != Connection::Phase::Open) {
        return;
    }
    countUnread(*connection);
    if (m_queuedBytes + m_unreadBytes > m_maxTotalQueuedBytes) {
        closeWithCode(*connection, WsProtocol::CloseTooMuchData);
    }
}

/// Parses frames from @p data. @return false when the connection was closed on the way.
bool TWebSocketServer::parseFrames(const std::shared_ptr<Connection>& connection, const char* data, qsizetype size)
{
    Connection& c = *connection;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        if (!c.inFrame) {
            while (c.header.size() < 2 && p < end) {
                c.header.append(*p++);
            }
            if (c.header.size() < 2) {
                break;
            }
            const auto b0 = quint8(c.header[0]);
            const auto b1 = quint8(c.header[1]);
            const bool masked = b1 & 0x80;
            const quint8 length7 = b1 & 0x7F;
            const int extended = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
            const qsizetype needed = 2 + extended + (masked ? 4 : 0);
            while (c.header.size() < needed && p < end) {
                c.header.append(*p++);
            }
            if (c.header.size() < needed) {
                break;
            }
            quint64 length = length7;
            if (extended) {
                length = 0;
                for (int i = 0; i < extended; ++i) {
                    length = (length << 8) | quint8(c.header[2 + i]);
                }
            }
            const quint8 opcode = b0 & 0x0F;
            const bool fin = b0 & 0x80;
            const bool isControl = opcode & 0x08;
            bool valid = masked && (b0 & 0x70) == 0 && !(length >> 63);
            if (isControl) {
                valid = valid && fin && length <= 125
                    && (opcode == WsProtocol::OpClose || opcode == WsProtocol::OpPing || opcode == WsProtocol::OpPong);
            } else if (opcode == WsProtocol::OpContinuation) {
                valid = valid && c.messageOpcode != 0;
            } else {
                valid =
                    valid && (opcode == WsProtocol::OpText || opcode == WsProtocol::OpBinary) && c.messageOpcode == 0;
            }
            if (!valid) {
                closeWithCode(c, WsProtocol::CloseProtocolError);
                return false;
            }
            if (!isControl && quint64(c.message.size()) + length > quint64(MaxMessageBytes)) {
                closeWithCode(c, WsProtocol::CloseTooMuchData);
                return false;
            }
            std::memcpy(c.mask, c.header.constData() + 2 + extended, 4);
            c.header.clear();
            c.inFrame = true;
            c.frameOpcode = opcode;
            c.frameFin = fin;
            c.frameRemaining = length;
            c.maskPos = 0;
            if (!isControl && opcode != WsProtocol::OpContinuation) {
                c.messageOpcode = opcode;
            }
        }
        const qsizetype take = qsizetype(qMin<quint64>(c.frameRemaining, quint64(end - p)));
        QByteArray& target = (c.frameOpcode & 0x08) ? c.control : c.message;
        const qsizetype start = target.size();
        target.append(p, take);
        unmask(target.data() + start, take, c.mask, c.maskPos);
        c.maskPos = (c.maskPos + quint32(take)) & 3;
        p += take;
        c.frameRemaining -= quint64(take);
        if (c.frameRemaining == 0) {
            c.inFrame = false;
            if (!finishFrame(connection)) {
                return false;
            }
        }
    }
    return true;
}

/// Acts on a frame that has fully arrived. @return false when the connection was closed.
bool TWebSocketServer::finishFrame(const std::shared_ptr<Connection>& connection)
{
    Connection& c = *connection;
    switch (c.frameOpcode) {
    case WsProtocol::OpPing: {
        QByteArray pong;
        WsProtocol::appendFrame(pong, WsProtocol::OpPong, c.control);
        c.control.clear();
        c.socket->write(pong);
        return true;
    }
    case WsProtocol::OpPong:
        c.control.clear();
        return true;
    case WsProtocol::OpClose: {
        quint16 code = WsProtocol::CloseNormal;
        if (c.control.size() == 1) {
            code = WsProtocol::CloseProtocolError;
        } else if (c.control.size() >= 2) {
            const quint16 received = quint16((quint8(c.control[0]) << 8) | quint8(c.control[1]));
            const bool allowed = (received >= 1000 && received <= 1003) || (received >= 1007 && received <= 1011)
                || (received >= 3000 && received <= 4999);
            code = allowed ? received : quint16(WsProtocol::CloseProtocolError);
        }
        c.control.clear();
        closeAfterReplies(connection, code);
        return false;
    }
    default:
        break;
    }
    if (!c.frameFin) {
        return true;
    }
    const bool text = c.messageOpcode == WsProtocol::OpText;
    c.messageOpcode = 0;
    if (text && !WsProtocol::isValidUtf8(c.message)) {
        closeWithCode(c, WsProtocol::CloseBadData);
        return false;
    }
    Message message {std::exchange(c.message, QByteArray()), text};
    countUnread(c);
    if (!answerAtOnce(c, message)) {
        enqueue(connection, std::move(message));
    }
    return c.phase == Connection::Phase::Open;
}

// A small message that needs nothing but itself (see TServiceActions::HandleQuickly) is answered here, without
// the round trip to a worker, when that keeps the replies in order: nothing of the connection waits or runs,
// and no reply is on its way. @return true when answered (or found to need no reply).
bool TWebSocketServer::answerAtOnce(Connection& connection, const Message& message)
{
    if (message.bytes.size() > kQuickMessageBytes) {
        return false;
    }
    {
        QMutexLocker lock(&connection.mutex);
        if (connection.running || !connection.pending.empty() || connection.closed) {
            return false;
        }
    }
    {
        QMutexLocker lock(&m_outboxMutex);
        if (!m_outbox.empty()) {
            return false;
        }
    }
    std::optional<QByteArray> reply;
    if (!m_actions.HandleQuickly(QString::fromUtf8(message.bytes), reply)) {
        return false;
    }
    if (reply) {
        send(connection, *reply);
    }
    return true;
}

void TWebSocketServer::enqueue(const std::shared_ptr<Connection>& connection, Message message)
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
void TWebSocketServer::countUnread(Connection& connection)
{
    const qint64 now = connection.message.size() + connection.header.size() + connection.control.size();
    m_unreadBytes += now - connection.unread;
    connection.unread = now;
}

// For a connection that is closing or gone: nothing of what was arriving counts any longer.
void TWebSocketServer::forget(Connection& connection)
{
    connection.message = QByteArray();
    connection.control = QByteArray();
    connection.header = QByteArray();
    connection.inFrame = false;
    connection.messageOpcode = 0;
    countUnread(connection);
}

void TWebSocketServer::send(Connection& connection, QByteArrayView payload)
{
    if (connection.phase != Connection::Phase::Open || !connection.socket) {
        return;
    }
    QByteArray frame;
    WsProtocol::appendFrame(frame, WsProtocol::OpText, payload);
    connection.socket->write(frame);
    // Out now rather than on the next pass of the event loop: one wake-up less per reply.
    connection.socket->flush();
    // A peer that does not take its replies is not read from until it does.
    if (connection.socket->bytesToWrite() > MaxUnsentBytes) {
        connection.pausedForOutput = true;
    }
}

// Answers the peer's Close with @p code once the messages already received have their replies, in order; a
// faulty Close is answered at once.
void TWebSocketServer::closeAfterReplies(const std::shared_ptr<Connection>& connection, quint16 code)
{
    Connection& c = *connection;
    bool running = false;
    bool repliesWaiting = false;
    if (code != WsProtocol::CloseProtocolError) {
        {
            QMutexLocker lock(&c.mutex);
            running = c.running;
            // Nothing more is queued; a running worker reports when it is done.
            c.closed = true;
        }
        QMutexLocker lock(&m_outboxMutex);
        repliesWaiting = !m_outbox.empty();
    }
    if (!running && !repliesWaiting) {
        closeWithCode(c, code);
        return;
    }
    c.echoCode = code;
    c.stopping = true;
    forget(c);
    if (!running) {
        // Replies wait in the outbox: the close goes behind them.
        post({connection, Outgoing::Idle, {}});
    }
}

// Sends a close frame with @p code and closes the connection once it has gone out; what arrives from then on
// is dropped, and so are the connection's waiting messages.
void TWebSocketServer::closeWithCode(Connection& connection, quint16 code)
{
    if (connection.phase != Connection::Phase::Open || !connection.socket) {
        return;
    }
    connection.phase = Connection::Phase::Closing;
    connection.stopping = false;
    {
        QMutexLocker lock(&connection.mutex);
        connection.closed = true;
        connection.pending.clear();
        m_queuedBytes -= connection.pendingBytes;
        connection.pendingBytes = 0;
    }
    forget(connection);
    QTcpSocket* socket = connection.socket;
    socket->write(WsProtocol::closeFrame(WsProtocol::CloseCode(code)));
    socket->flush();
    QTimer::singleShot(kClosingTimeoutMs, socket, [socket] { socket->abort(); });
    endSending(connection);
}

// Once everything has gone out, ends the sending side only. Closing the socket while the peer's frames are
// still unread would reset the connection, and the peer would lose the close frame; the peer closes its side
// in turn (or the closing time runs out).
void TWebSocketServer::endSending(Connection& connection)
{
    QTcpSocket* socket = connection.socket;
    if (connection.phase == Connection::Phase::Closing && socket && socket->bytesToWrite() == 0
        && socket->state() == QAbstractSocket::ConnectedState) {
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    }
}

// Runs on a worker: handles the connection's messages in order until its queue is empty.
void TWebSocketServer::drain(std::shared_ptr<Connection> connection)
{
    for (;;) {
        Message message;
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
        try {
            // Read from the bytes themselves, which go once the request no longer needs them; only a binary
            // message that is not UTF-8 is decoded (its faults replaced) first.
            QByteArray bytes = std::exchange(message.bytes, QByteArray());
            if (message.checkedUtf8 || WsProtocol::isValidUtf8(bytes)) {
                reply = m_actions.HandleUtf8Message(std::move(bytes));
            } else {
                reply = m_actions.HandleMessage(QString::fromUtf8(bytes));
            }
        } catch (const std::bad_alloc&) {
            reply = ServiceReply::readError(u"内存不足"_s);
        }
        // The message counts against the total until it is handled.
        m_queuedBytes -= size;
        if (reply) {
            post({connection, Outgoing::Reply, std::move(*reply)});
        }
        if (size >= 2 * kTrimAfterBytes) {
            QMetaObject::invokeMethod(this, &TWebSocketServer::scheduleTrim, Qt::QueuedConnection);
        }
    }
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
        Connection& connection = *item.connection;
        switch (item.kind) {
        case Outgoing::Reply:
            send(connection, item.bytes);
            break;
        case Outgoing::Resume:
            readFrames(item.connection);
            break;
        case Outgoing::Idle:
            if (connection.stopping) {
                closeWithCode(connection, connection.closeCode());
            }
            break;
        }
    }
}

void TWebSocketServer::scheduleTrim()
{
    m_trimTimer->start();
}
