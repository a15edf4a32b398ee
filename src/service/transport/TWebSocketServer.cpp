#include "service/transport/TWebSocketServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <deque>
#include <new>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

const char kHeadTimerProperty[] = "korvaneHeadTimer";
// Set on a socket handed to the WebSocket server, which deletes it from then on.
const char kHandedOverProperty[] = "korvaneHandedOver";

struct RequestHead {
    bool complete = false;
    bool crlfEnd = false; ///< the blank line that ends the head is CR LF CR LF (Qt's handshake needs it)
    QString path; ///< target up to "?", URL-decoded
    bool upgrade = false; ///< header Upgrade equal to "websocket" ignoring case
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
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QByteArray target = requestLine.value(1);
    const qsizetype query = target.indexOf('?');
    if (query >= 0) {
        target.truncate(query);
    }
    head.path = QUrl::fromPercentEncoding(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("upgrade", Qt::CaseInsensitive) == 0
            && line.mid(colon + 1).trimmed().compare("websocket", Qt::CaseInsensitive) == 0) {
            head.upgrade = true;
        }
    }
    return head;
}

} // namespace

// One received message: text messages arrive decoded, binary ones are decoded from UTF-8 by the worker.
struct TWebSocketServer::Message {
    QString text;
    QByteArray bytes;
    bool binary = false;

    qint64 size() const
    {
        return binary ? bytes.size() : text.size() * qint64(sizeof(QChar));
    }
};

// One WebSocket connection's queue.
struct TWebSocketServer::Connection {
    // Main thread only.
    QPointer<QWebSocket> socket;
    QPointer<QTcpSocket> tcp; ///< the socket under it, whose buffer holds messages still arriving
    qint64 fragments = 0; ///< bytes of the frames received so far of a message in several frames
    qint64 unread = 0; ///< fragments plus the bytes in tcp's buffer, when last looked at
    bool refused = false; ///< told to close with 1009

    QMutex mutex; // guards the fields below
    std::deque<Message> pending;
    qint64 pendingBytes = 0;
    bool running = false; // a worker drains this queue
    bool closed = false;
};

TWebSocketServer::TWebSocketServer(QObject* parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_wsServer(new QWebSocketServer(u"HttpSVR"_s, QWebSocketServer::NonSecureMode, this))
    , m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount() * 2 - 1));
    // Test seam: a shorter head time, so that tests need not wait the full time.
    bool ok = false;
    const int headTimeout = qEnvironmentVariableIntValue("KORVANE_HTTP_HEAD_TIMEOUT_MS", &ok);
    m_headTimeoutMs = ok && headTimeout > 0 ? headTimeout : HeadTimeoutMs;
    m_wsServer->setMaxPendingConnections(1000);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &TWebSocketServer::onNewTcpConnection);
    connect(m_wsServer, &QWebSocketServer::newConnection, this, &TWebSocketServer::onNewWebSocket);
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
    while (!m_pool->waitForDone(20)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
        const QString override = qEnvironmentVariable("KORVANE_LISTEN_ADDRESS");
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

void TWebSocketServer::closeConnections()
{
    const auto connections = m_connections;
    m_connections.clear();
    for (const auto& connection : connections) {
        {
            QMutexLocker lock(&connection->mutex);
            connection->closed = true;
            connection->pending.clear();
            m_queuedBytes -= connection->pendingBytes;
            connection->pendingBytes = 0;
        }
        forgetUnread(*connection);
        if (connection->socket) {
            connection->socket->abort();
            connection->socket->deleteLater();
        }
    }
    // The rest: still sending the head, in the handshake, or under a WebSocket closed above.
    const auto sockets = std::exchange(m_sockets, {});
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket) {
            socket->abort();
            if (!socket->property(kHandedOverProperty).toBool()) {
                socket->deleteLater();
            }
        }
    }
}

// Forgets closed connections. @return whether one more connection fits under the cap.
bool TWebSocketServer::admitConnection()
{
    std::erase_if(m_sockets, [](const QPointer<QTcpSocket>& socket) {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return qsizetype(m_sockets.size()) < m_maxConnections;
}

void TWebSocketServer::onNewTcpConnection()
{
    while (QTcpSocket* socket = m_tcpServer->nextPendingConnection()) {
        if (!admitConnection()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_sockets.emplace_back(socket);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        socket->setProperty(kHeadTimerProperty, QVariant::fromValue<QObject*>(timer));
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHeadReady(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        timer->start(m_headTimeoutMs);
        if (socket->bytesAvailable() > 0) {
            onHeadReady(socket);
        }
    }
}

void TWebSocketServer::onHeadReady(QTcpSocket* socket)
{
    const QByteArray bytes = socket->peek(MaxHeadBytes + 1);
    const RequestHead head = parseHead(bytes);
    if (!head.complete) {
        if (bytes.size() > MaxHeadBytes) {
            socket->abort();
        }
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    if (auto* timer = socket->property(kHeadTimerProperty).value<QObject*>()) {
        delete timer;
    }
    if (head.path.compare(QLatin1String("/hello"), Qt::CaseInsensitive) == 0) {
        socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
                      "Connection: close\r\n\r\nhello world");
        socket->disconnectFromHost();
        return;
    }
    if (head.upgrade && !head.crlfEnd) {
        // Qt's handshake waits for CR LF CR LF and would hold this one until its own timeout: refuse it now.
        socket->readAll();
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (head.upgrade) {
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setProperty(kHandedOverProperty, true);
        m_wsServer->handleConnection(socket);
        return;
    }
    socket->abort();
}

void TWebSocketServer::onNewWebSocket()
{
    while (QWebSocket* socket = m_wsServer->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(MaxMessageBytes));
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.insert(socket, connection);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, connection](const QString& message) {
            enqueue(connection, Message {message, {}, false});
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, connection](const QByteArray& message) {
            enqueue(connection, Message {{}, message, true});
        });
        connection->tcp = tcpSocketOf(socket);
        if (connection->tcp) {
            // Connected after the WebSocket's own reader, so this sees what that left unread.
            connect(connection->tcp, &QTcpSocket::readyRead, socket, [this, connection] { checkUnread(*connection); });
        }
        // The WebSocket joins the frames of a message itself: count them until the last one.
        connect(socket, &QWebSocket::textFrameReceived, this, [this, connection](const QString& frame, bool last) {
            connection->fragments = last ? 0 : connection->fragments + frame.size() * qint64(sizeof(QChar));
            checkUnread(*connection);
        });
        connect(socket, &QWebSocket::binaryFrameReceived, this, [this, connection](const QByteArray& frame, bool last) {
            connection->fragments = last ? 0 : connection->fragments + frame.size();
            checkUnread(*connection);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket, connection] {
            {
                QMutexLocker lock(&connection->mutex);
                connection->closed = true;
            }
            forgetUnread(*connection);
            m_connections.remove(socket);
            socket->deleteLater();
        });
        socket->sendTextMessage(QString::fromUtf8(ServiceReply::greeting()));
    }
}

void TWebSocketServer::enqueue(const std::shared_ptr<Connection>& connection, Message message)
{
    if (connection->refused) {
        return;
    }
    bool start = false;
    bool overflow = false;
    {
        QMutexLocker lock(&connection->mutex);
        if (connection->closed) {
            return;
        }
        const qint64 size = message.size();
        countUnread(*connection);
        // Only this thread adds to the totals, so the check holds until the add.
        if (connection->pendingBytes + size > MaxQueuedBytes
            || m_queuedBytes + m_unreadBytes + size > m_maxTotalQueuedBytes) {
            overflow = true;
        } else {
            connection->pending.push_back(std::move(message));
            connection->pendingBytes += size;
            m_queuedBytes += size;
            if (!connection->running) {
                connection->running = true;
                start = true;
            }
        }
    }
    if (overflow) {
        refuse(*connection);
        return;
    }
    if (start) {
        m_pool->start([this, connection] { drain(connection); });
    }
}

// Finds the TCP socket that was upgraded to @p socket; null when there is none.
QTcpSocket* TWebSocketServer::tcpSocketOf(const QWebSocket* socket) const
{
    for (const QPointer<QTcpSocket>& tcp : m_sockets) {
        if (tcp && tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()
            && tcp->localPort() == socket->localPort()) {
            return tcp;
        }
    }
    return nullptr;
}

// Brings the count of bytes of messages still arriving up to date with @p connection.
void TWebSocketServer::countUnread(Connection& connection)
{
    const qint64 now = connection.fragments + (connection.tcp ? connection.tcp->bytesAvailable() : 0);
    m_unreadBytes += now - connection.unread;
    connection.unread = now;
}

void TWebSocketServer::checkUnread(Connection& connection)
{
    if (connection.refused) {
        return;
    }
    countUnread(connection);
    if (m_queuedBytes + m_unreadBytes > m_maxTotalQueuedBytes) {
        refuse(connection);
    }
}

// For a connection that is gone: nothing of it counts any longer.
void TWebSocketServer::forgetUnread(Connection& connection)
{
    m_unreadBytes -= connection.unread;
    connection.unread = 0;
    connection.fragments = 0;
    connection.tcp = nullptr;
}

// Closes @p connection with 1009; the WebSocket sends the close frame and drops the TCP connection with what it
// holds unread (its disconnected signal then forgets the rest).
void TWebSocketServer::refuse(Connection& connection)
{
    if (!connection.refused && connection.socket) {
        connection.refused = true;
        connection.socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
    }
}

// Runs on a worker: handles the connection's messages in order until its queue is empty.
void TWebSocketServer::drain(std::shared_ptr<Connection> connection)
{
    for (;;) {
        Message message;
        qint64 size = 0;
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->pending.empty()) {
                connection->running = false;
                return;
            }
            message = std::move(connection->pending.front());
            connection->pending.pop_front();
            size = message.size();
            connection->pendingBytes -= size;
        }
        std::optional<QByteArray> reply;
        try {
            if (message.binary) {
                message.text = QString::fromUtf8(message.bytes);
                message.bytes = QByteArray();
            }
            reply = m_actions.HandleMessage(message.text);
        } catch (const std::bad_alloc&) {
            reply = ServiceReply::readError(u"内存不足"_s);
        }
        // The message counts against the total until it is handled.
        message = Message();
        m_queuedBytes -= size;
        if (reply) {
            // Replies queue to the main thread in request order, and leave in that order.
            QMetaObject::invokeMethod(
                this,
                [connection, text = QString::fromUtf8(*reply)] {
                    if (connection->socket) {
                        connection->socket->sendTextMessage(text);
                    }
                },
                Qt::QueuedConnection);
        }
    }
}
