#pragma once

#include "middleware/protocol/MwProtocol.h"
#include "middleware/server/ReplyBudget.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class MwRequestHandler;
class QTcpSocket;
class QTimer;
struct MwServerConfig;

/// One client connection on a thread of its own: the log-in handshake, then requests answered in the
/// order they arrive. Each call writes one line to the server log.
///
/// A connection whose frame makes no progress (a request begun but not finished, or an answer the client
/// does not read) for the configured stall time is dropped; until then the server sees it in its Slot as
/// holding a slot, and may drop it early to make room for a new client.
class MwSession : public QObject
{
    Q_OBJECT

public:
    /// What the server's thread may see of a session and ask of it; shared by both.
    struct Slot {
        /// Monotonic ms (clockMs) since which the session holds its slot without finishing anything: the
        /// connect time until log-in, then the last progress while a frame is unfinished; -1 when idle.
        std::atomic<qint64> heldSinceMs {-1};
        std::atomic<bool> evicting {false};
        std::mutex mutex; ///< guards session
        MwSession* session = nullptr; ///< null once the session is destroyed
    };

    /// @return a monotonic clock in milliseconds.
    static qint64 clockMs();

    /// Time a client has to log in before the connection is closed.
    static constexpr int LoginTimeoutMs = 10000;
    /// Answers held for a client that does not read them before its further requests wait.
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;

    MwSession(qintptr socketDescriptor, const MwServerConfig* config, std::shared_ptr<Slot> slot, ReplyBudget* budget);
    ~MwSession() override;

    /// Takes over the socket; call on the session's thread.
    void start();
    /// Drops the connection to make room for another client; call on the session's thread.
    void evict();

signals:
    /// The connection is closed and the session's resources are released.
    void finished();

private:
    void onReadyRead();
    void onFrame(const QCborMap& frame);
    void onLogin(const QCborMap& frame);
    void send(QCborMap reply, ReplyBudget::Reservation reservation = {});
    void onBytesWritten();
    /// Restarts the stall clock after @p progressed, stops it when nothing is unfinished.
    void watchProgress(bool progressed);
    void close();

    qintptr m_descriptor;
    const MwServerConfig* m_config;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_loginTimer = nullptr;
    QTimer* m_stallTimer = nullptr;
    std::shared_ptr<Slot> m_slot;
    ReplyBudget* m_budget;
    std::vector<ReplyBudget::Reservation> m_unsent; // budget shares of answers still in the socket
    Mw::FrameReader m_reader {Mw::MaxRequestFrame};
    QByteArray m_nonce;
    QString m_peer;
    bool m_loggedIn = false;
    bool m_closed = false;
    std::unique_ptr<MwRequestHandler> m_handler;
};
