#pragma once

#include "platform/messages/WindowMessages.h"
#include "service/protocol/TServiceActions.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QThreadPool;
class QTimer;

/// Korvane's local service: one TCP port for plain HTTP ("/hello") and WebSocket JSON requests.
///
/// The service speaks RFC 6455 itself on plain TCP sockets. Each connection first sends its request head:
/// "/hello" (any case, any query, also on an upgrade request) is answered "hello world" (to pages of any origin;
/// a HEAD request gets the fields only) and closed; any other upgrade gets the handshake and the greeting, with
/// offered sub-protocols and extensions declined; any other plain request is closed without an answer. Text and
/// binary messages go to TServiceActions on a worker of a pool: the messages of one connection one after
/// another in their order, connections in parallel; replies go back on the message's connection in the same
/// order. A text message must be UTF-8 as a whole (its frames may split a character); protocol errors close
/// the connection with the RFC's code (1002, 1007, 1009). A Close from the peer stops the reading; the messages
/// already received are handled and answered first, then the Close is echoed.
///
/// Limits: a connection whose replies are not being read, or that has many messages waiting, is no longer
/// read from until it catches up (the peer's TCP window closes), so its cost stays bounded. Connections that
/// have not finished their head are kept apart from upgraded ones: when too many wait for their head, the
/// oldest of them goes.
///
/// Stopping (StopService, another port, the end of the run): no new connection is accepted, messages not yet
/// started are dropped, a message being handled gets its reply before its connection closes.
///
/// Lives on the main thread; StartService, StopService and the state callback run there.
class TWebSocketServer : public QObject
{
    Q_OBJECT

public:
    /// Why StartService failed.
    struct StartError {
        enum Kind {
            None,
            PortOutOfRange, ///< "端口号超出范围！"; the server keeps its state, no notification
            AddressInUse, ///< socket error 10048
            AccessDenied, ///< socket error 10013
            Other,
        };
        Kind kind = None;
        int code = 0; ///< the socket error number the callers know (10048, 10013), 0 otherwise
        QString message;
    };

    /// Largest WebSocket message; a larger one closes the connection with code 1009.
    static constexpr qint64 MaxMessageBytes = 256 * 1024 * 1024;
    /// Largest request head of a plain HTTP request or upgrade; a larger one closes the connection.
    static constexpr qint64 MaxHeadBytes = 16 * 1024;
    /// Time a new connection has to send its complete request head (env KORVANE_HTTP_HEAD_TIMEOUT_MS
    /// shortens it for tests).
    static constexpr int HeadTimeoutMs = 10000;
    /// Messages waiting for a worker on one connection may not exceed this many bytes (code 1009 then).
    static constexpr qint64 MaxQueuedBytes = 512 * 1024 * 1024;
    /// Open connections of every kind; one beyond this is closed as soon as it is accepted. The open-files
    /// limit, raised at start, may lower it.
    static constexpr int MaxConnections = 20000;
    /// Connections that have not finished their request head; when one more arrives, the oldest goes.
    static constexpr int MaxPendingHeads = 512;
    /// Messages received but not yet handled, and the parts of messages still arriving, on all connections
    /// together, may not exceed this many bytes; the connection that would exceed it is closed with code 1009.
    static constexpr qint64 MaxTotalQueuedBytes = qint64(1024) * 1024 * 1024;
    /// Bytes of replies not yet taken by the peer above which a connection is no longer read from.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    /// Messages waiting for a worker on one connection above which it is no longer read from.
    static constexpr int MaxWaitingMessages = 64;

    explicit TWebSocketServer(QObject* parent = nullptr);
    /// Stops the service and waits for the workers (Release).
    ~TWebSocketServer() override;

    /// Opens the service on @p port, on all interfaces (env KORVANE_LISTEN_ADDRESS overrides the address, for
    /// tests). Already open on the same port: nothing changes. Open on another port: that port is closed
    /// first (as StopService does). Ends with NotifyState unless the port is out of range.
    /// @param error receives the reason on failure
    /// @return true when the service listens on @p port
    bool StartService(int port, StartError* error = nullptr);
    /// Stops accepting and closes every connection: messages not yet started are dropped, a connection whose
    /// message is being handled closes once its reply is sent. Then NotifyState.
    void StopService();
    /// Calls OnServiceState with the current state, when set.
    void NotifyState();
    /// Waits until no worker handles a request and the connections being closed have sent what they hold
    /// (at most a few seconds for peers that do not read), serving the main thread's events meanwhile (a
    /// worker may wait for the task window or a message box). Call after StopService before the modules go.
    void WaitForWorkers();

    /// Lowers the caps above so that tests can reach them with a few small connections.
    void setLimitsForTesting(int maxConnections, qint64 maxTotalQueuedBytes);

    bool isActive() const;
    /// @return the port of the last start (0 before any).
    int port() const;

    /// The task window that stores task requests.
    void setTargetWnd(WinMsg::HWND hwnd);
    const TServiceActions& actions() const
    {
        return m_actions;
    }

    /// Service state callback (active, port); runs on the main thread.
    std::function<void(bool active, int port)> OnServiceState;

private:
    struct Connection;
    struct Message;
    struct Outgoing;

    void onNewTcpConnection();
    void onReadyRead(const std::shared_ptr<Connection>& connection);
    void onDisconnected(const std::shared_ptr<Connection>& connection);
    void onHead(const std::shared_ptr<Connection>& connection);
    void readFrames(const std::shared_ptr<Connection>& connection);
    bool parseFrames(const std::shared_ptr<Connection>& connection, const char* data, qsizetype size);
    bool finishFrame(const std::shared_ptr<Connection>& connection);
    void closeAfterReplies(const std::shared_ptr<Connection>& connection, quint16 code);
    bool answerAtOnce(Connection& connection, const Message& message);
    void enqueue(const std::shared_ptr<Connection>& connection, Message message);
    void drain(std::shared_ptr<Connection> connection);
    void post(Outgoing outgoing);
    void flushOutbox();
    void send(Connection& connection, QByteArrayView payload);
    void closeWithCode(Connection& connection, quint16 code);
    void endSending(Connection& connection);
    void closeConnections();
    void countUnread(Connection& connection);
    void forget(Connection& connection);
    void scheduleTrim();

    TServiceActions m_actions;
    QTcpServer* m_tcpServer;
    std::unique_ptr<QThreadPool> m_pool;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections; ///< main thread only
    std::deque<std::weak_ptr<Connection>> m_heads; ///< connections still sending their head, oldest first
    int m_headCount = 0;
    std::atomic<qint64> m_queuedBytes {0}; ///< received messages not yet handled, all connections
    qint64 m_unreadBytes = 0; ///< parts of messages still arriving, all connections (main thread only)
    int m_maxConnections = MaxConnections;
    qint64 m_maxTotalQueuedBytes = MaxTotalQueuedBytes;
    int m_port = 0;
    int m_headTimeoutMs = HeadTimeoutMs;
    QTimer* m_trimTimer;

    QMutex m_outboxMutex; // guards the two fields below
    std::vector<Outgoing> m_outbox;
    bool m_outboxPosted = false;
};
