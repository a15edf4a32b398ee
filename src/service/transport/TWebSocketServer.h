#pragma once

#include "platform/messages/WindowMessages.h"
#include "service/protocol/TServiceActions.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class WsSocket;
struct HttpHead;
struct WsConnection;
struct WsMessage;
class QThreadPool;
class QTimer;

/// Korvane's local service: one TCP port for plain HTTP ("/hello") and WebSocket JSON requests.
///
/// Three pieces: HttpHead reads a connection's request head and says what it gets, WsFrameParser reads its
/// frames, and this server accepts connections, keeps their caps and hands messages to a pool of workers.
/// Each connection first sends its request head: "/hello" (any case, any query, also on an upgrade request)
/// is answered "hello world" (to pages of any origin; a HEAD request gets the fields only) and closed; an
/// upgrade that RFC 6455 accepts gets the handshake and the greeting, with offered sub-protocols and
/// extensions declined; a faulty upgrade gets 400, another protocol version 426, a page whose origin the
/// administrator has not allowed 403; any other plain request is closed without an answer. Text and binary
/// messages go to TServiceActions on a worker of a pool: the messages of one connection one after another in
/// their order, connections in parallel; replies go back on the message's connection in the same order. A
/// request that waits for a card reader leaves its worker and waits in that reader's queue (ServiceReply::Later);
/// the connection's next messages wait behind it, and it is dropped when the connection's queue is.
/// Protocol errors close the connection with the RFC's code (1002, 1007, 1009). A Close from the peer, or the
/// end of its sending side, stops the reading; the messages already received are handled and answered first,
/// then the Close goes out and the connection ends.
///
/// Limits: a connection whose output is not being read (replies, pongs and close frames alike), or that has
/// many messages waiting, is no longer read from until it catches up (the peer's TCP window closes), so its
/// cost stays bounded; one whose output the peer takes none of for OutputStallMs is closed. Everything held
/// for all connections together has a bound too (MaxHeldBytes): over it, the connections holding the most are
/// not read until it has gone down, while the others are read in small steps. Connections that have not
/// finished their head are kept apart from upgraded ones: when too many wait for their head, the one waiting
/// longest goes, never one not yet given its time to be read. At the connection cap, the oldest connection that
/// has not sent a request yet makes room for a new one. Memory left behind by a load is given back to the
/// system once the load has gone.
///
/// Stopping (StopService, another port, the end of the run): no new connection is accepted, messages not yet
/// started are dropped, a message being handled gets its reply before its connection closes.
///
/// Lives on the main thread; StartService, StopService and the callbacks run there.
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
    /// Connections that have not finished their request head; when one more arrives, the oldest goes if it has
    /// waited at least MinHeadAgeMs.
    static constexpr int MaxPendingHeads = 512;
    /// A connection is given this long to send its head before the cap above may take it.
    static constexpr int MinHeadAgeMs = 1000;
    /// Messages received but not yet handled, and the parts of messages still arriving, on all connections
    /// together, may not exceed this many bytes; the connection that would exceed it is closed with code 1009.
    static constexpr qint64 MaxTotalQueuedBytes = qint64(1024) * 1024 * 1024;
    /// Bytes queued for a connection and not yet taken by its peer (replies, pongs, close frames) above which
    /// it is no longer read from.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    /// Messages waiting for a worker on one connection above which it is no longer read from.
    static constexpr int MaxWaitingMessages = 64;
    /// Everything held for the connections together: output not yet taken by the peers (with what each buffer
    /// costs beyond its bytes), messages waiting or being handled, parts of messages still arriving. Above it the
    /// connections holding at least their share are no longer read from, until it is down to three quarters;
    /// one connection at a time may go on with a message it is in the middle of.
    static constexpr qint64 MaxHeldBytes = 64 * 1024 * 1024;
    /// A connection whose queued output the peer takes nothing of for this long is closed (env
    /// KORVANE_OUTPUT_STALL_MS shortens it for tests).
    static constexpr int OutputStallMs = 30000;

    /// Caps that tests lower so that a few small connections reach them; a field left 0 keeps its cap.
    struct TestLimits {
        int maxConnections = 0;
        qint64 maxTotalQueuedBytes = 0;
        qint64 maxHeldBytes = 0;
        int outputStallMs = 0;
    };

    explicit TWebSocketServer(QObject* parent = nullptr);
    /// Stops the service and waits for the workers (Release).
    ~TWebSocketServer() override;

    /// Opens the service on @p port, on the address set by setListenAddress (all interfaces by default; env
    /// KORVANE_LISTEN_ADDRESS overrides it for tests). Already open on the same port: nothing changes. Open on another
    /// port: that port is closed first (as StopService does). Ends with NotifyState unless the port is out of range.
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
    void setLimitsForTesting(const TestLimits& limits);

    bool isActive() const;
    /// @return the connections open now, of every kind.
    int connectionCount() const
    {
        return int(m_connections.size());
    }
    /// @return the port of the last start (0 before any).
    int port() const;
    /// @return the bytes held for all connections now, as MaxHeldBytes counts them.
    qint64 heldBytes() const
    {
        return m_queuedBytes + m_unreadBytes + m_unsentBytes;
    }

    /// The address to bind at the next start; empty: all interfaces.
    void setListenAddress(const QString& address);
    /// Origins whose pages may upgrade (scheme://host[:port]); empty: any page. A request without Origin is
    /// a program, not a page, and is always allowed.
    void setAllowedOrigins(const QStringList& origins);

    /// The task window that stores task requests.
    void setTargetWnd(WinMsg::HWND hwnd);
    /// The modules the actions use; set on the main thread while the service is closed.
    void setModules(const ServiceModules& modules);
    const TServiceActions& actions() const
    {
        return m_actions;
    }

    /// Service state callback (active, port); runs on the main thread.
    std::function<void(bool active, int port)> OnServiceState;
    /// Called once per origin and run when a page of an origin not allowed was refused (for the first 64
    /// distinct origins of the run, told apart without regard to case; an origin is cut to 256 bytes).
    std::function<void(const QString& origin)> OnOriginRefused;
    /// Called once in a run, when a page is refused whose origin is no longer reported for that cap.
    std::function<void(int reported)> OnRefusedOriginsFull;

private:
    struct Outgoing;
    using ConnectionPtr = std::shared_ptr<WsConnection>;

    void accept(qintptr descriptor);
    void makeRoomForHead();
    bool evictSilent();
    void recordRefusedOrigin(const QByteArray& origin);
    void onReadable(const ConnectionPtr& connection);
    void onGone(const ConnectionPtr& connection);
    void readHead(const ConnectionPtr& connection);
    void answerHead(const ConnectionPtr& connection, const HttpHead& head);
    void readFrames(const ConnectionPtr& connection);
    bool takeFrames(const ConnectionPtr& connection, QByteArrayView bytes);
    void onInputEnded(const ConnectionPtr& connection);
    void closeAfterReplies(const ConnectionPtr& connection, quint16 code);
    bool answerAtOnce(WsConnection& connection, WsMessage& message);
    void enqueue(const ConnectionPtr& connection, WsMessage message);
    void drain(ConnectionPtr connection);
    void handOverReply(const ConnectionPtr& connection, qint64 size, std::optional<QByteArray> reply);
    void answerLater(const ConnectionPtr& connection, qint64 size, std::optional<QByteArray> reply);
    void post(Outgoing outgoing);
    void flushOutbox();
    void send(WsConnection& connection, QByteArrayView payload);
    void writeControl(WsConnection& connection, const QByteArray& frame);
    void writeControl(WsConnection& connection, QByteArrayView frame);
    void pauseForOutput(WsConnection& connection);
    void closeWithCode(WsConnection& connection, quint16 code);
    void closeConnections();
    void countUnread(WsConnection& connection);
    void forget(WsConnection& connection);
    void dropQueue(WsConnection& connection);
    void scheduleTrim();
    bool waitForMemory(const ConnectionPtr& connection, qint64 pendingBytes, qint64& chunk);
    bool leadsInput(const ConnectionPtr& connection);
    void resumeInput(WsConnection& connection);
    void memoryWentDown();
    void tick();

    TServiceActions m_actions;
    QTcpServer* m_tcpServer;
    std::unique_ptr<QThreadPool> m_pool;
    QHash<WsSocket*, ConnectionPtr> m_connections; ///< main thread only
    std::deque<std::weak_ptr<WsConnection>> m_heads; ///< connections still sending their head, oldest first
    int m_headCount = 0;
    /// Connections that have not sent a request, oldest first (with some that have since, or are gone).
    std::deque<std::weak_ptr<WsConnection>> m_silent;
    std::atomic<qint64> m_queuedBytes {0}; ///< received messages not yet handled, all connections
    std::atomic<int> m_readerWaits {0}; ///< requests being handled, or waiting for a reader to answer them
    qint64 m_unreadBytes = 0; ///< parts of messages still arriving, all connections (main thread only)
    qint64 m_unsentBytes = 0; ///< output the sockets hold, all connections (main thread only)
    /// Connections not read for the service-wide bound (some may since have been resumed or be gone).
    std::vector<std::weak_ptr<WsConnection>> m_memoryPaused;
    std::weak_ptr<WsConnection> m_inputLeader; ///< the one that may finish its message over the bound
    int m_maxConnections = MaxConnections;
    qint64 m_maxTotalQueuedBytes = MaxTotalQueuedBytes;
    qint64 m_maxHeldBytes = MaxHeldBytes;
    int m_outputStallMs = OutputStallMs;
    int m_port = 0;
    int m_headTimeoutMs = HeadTimeoutMs;
    QString m_listenAddress;
    QStringList m_allowedOrigins;
    QSet<QByteArray> m_refusedOrigins; ///< origins already reported, case folded
    bool m_refusedOriginsFull = false;
    QTimer* m_trimTimer;
    bool m_trimWanted = false; ///< a load has left memory behind
    QTimer* m_tickTimer; ///< stalled output, paused connections, memory to give back; while connections exist
    QByteArray m_pong; ///< the pong being written (main thread only)
    /// Every read of frames goes here (a fresh buffer of this size would cost a mapping of its own each time).
    std::unique_ptr<char[]> m_readBuffer;

    QMutex m_outboxMutex; // guards the two fields below
    std::vector<Outgoing> m_outbox;
    bool m_outboxPosted = false;
};
