#pragma once

#include "platform/messages/WindowMessages.h"
#include "service/protocol/TServiceActions.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QThreadPool;
class QWebSocket;
class QWebSocketServer;

/// Korvane's local service: one TCP port for plain HTTP ("/hello") and WebSocket JSON requests.
///
/// The TCP server reads each connection's request head: "/hello" (any case, any query, also on an
/// upgrade request) is answered "hello world" and closed; any other upgrade is handed to the WebSocket
/// server, which greets the page; any other plain request is closed without an answer. Text and binary
/// messages go to TServiceActions on a worker of a pool: the messages of one connection one after another
/// in their order, connections in parallel; replies go back on the message's connection in the same order.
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
    /// Open connections of every kind (request head pending, upgrade pending, WebSocket); a connection beyond
    /// this is closed as soon as it is accepted. A page needs one or a few.
    static constexpr int MaxConnections = 100;
    /// Messages received but not yet handled, and the parts of messages still arriving, on all connections
    /// together, may not exceed this many bytes; the connection that would exceed it is closed with code 1009.
    static constexpr qint64 MaxTotalQueuedBytes = qint64(1024) * 1024 * 1024;

    explicit TWebSocketServer(QObject* parent = nullptr);
    /// Stops the service and waits for the workers (Release).
    ~TWebSocketServer() override;

    /// Opens the service on @p port, on all interfaces (env KORVANE_LISTEN_ADDRESS overrides the address, for
    /// tests). Already open on the same port: nothing changes. Open on another port: that port is closed
    /// first. Ends with NotifyState unless the port is out of range.
    /// @param error receives the reason on failure
    /// @return true when the service listens on @p port
    bool StartService(int port, StartError* error = nullptr);
    /// Closes the listener and every connection, then NotifyState.
    void StopService();
    /// Calls OnServiceState with the current state, when set.
    void NotifyState();
    /// Waits until no worker handles a request, serving the main thread's events meanwhile (a worker may
    /// wait for the task window or a message box). Call after StopService before the modules go away.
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

    void onNewTcpConnection();
    void onHeadReady(QTcpSocket* socket);
    void onNewWebSocket();
    void enqueue(const std::shared_ptr<Connection>& connection, Message message);
    void drain(std::shared_ptr<Connection> connection);
    void closeConnections();
    bool admitConnection();
    QTcpSocket* tcpSocketOf(const QWebSocket* socket) const;
    void countUnread(Connection& connection);
    void checkUnread(Connection& connection);
    void forgetUnread(Connection& connection);
    void refuse(Connection& connection);

    TServiceActions m_actions;
    QTcpServer* m_tcpServer;
    QWebSocketServer* m_wsServer;
    std::unique_ptr<QThreadPool> m_pool;
    QHash<QWebSocket*, std::shared_ptr<Connection>> m_connections;
    std::vector<QPointer<QTcpSocket>> m_sockets; ///< every accepted connection, until it is closed
    std::atomic<qint64> m_queuedBytes {0}; ///< received messages not yet handled, all connections
    qint64 m_unreadBytes = 0; ///< parts of messages still arriving, all connections (main thread only)
    int m_maxConnections = MaxConnections;
    qint64 m_maxTotalQueuedBytes = MaxTotalQueuedBytes;
    int m_port = 0;
    int m_headTimeoutMs = HeadTimeoutMs;
};
