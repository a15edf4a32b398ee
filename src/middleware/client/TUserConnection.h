#pragma once

#include "middleware/protocol/MwProtocol.h"

#include <QCborMap>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

/// One logged-in connection to the middleware server, driven by a network thread of its own.
///
/// Every public method may be called from any thread (never from the network thread itself). Calls are
/// multiplexed over the one socket by request number, so several threads wait at once without a lock
/// between them. Losing the socket fails every waiting call at once and clears isLoggedIn().
///
/// A thread with an InterruptibleWait waits with its events turning, and its calls end at once as cancelled
/// (0250112) when that wait is interrupted.
class TUserConnection
{
public:
    struct Settings {
        QString address;
        quint16 port = 0;
        QString userId;
        QString userNodeId;
        QString password;
        QString transferKey;
        int connectTimeoutMs = 5000;
        int taskTimeoutMs = 30000;
        /// A logged-in connection is probed this often; one probe unanswered within taskTimeoutMs counts
        /// as a lost connection (a server or network that went silent without closing it).
        int heartbeatIntervalMs = 150000;
    };

    /// Answer of one request. items is meaningful only when ok.
    struct Reply {
        bool ok = false;
        QString errorCode;
        QString errorText;
        QCborMap items;
    };

    /// Outcome of a transfer: code and text are empty on success.
    struct TransferResult {
        bool ok = false;
        QString code;
        QString text;
    };

    explicit TUserConnection(const Settings& settings);
    ~TUserConnection();
    TUserConnection(const TUserConnection&) = delete;
    TUserConnection& operator=(const TUserConnection&) = delete;

    /// Connects and logs in unless already logged in; blocks up to the connect time limit.
    bool connectAndLogin();
    bool isLoggedIn() const;
    const Settings& settings() const;

    /// Sends @p request (its "Id" is set here) and waits for the answer or the task time limit.
    /// Not logged in: answers at once with ok false.
    Reply call(QCborMap request);

    /// Block transfers. While waiting, the calling thread's event loop keeps turning when it has one.
    TransferResult upload(const QString& localFile, const QString& remoteFile);
    TransferResult download(const QString& remoteFile, const QString& localFile);

private:
    class Worker;
    struct Completion;

    TransferResult runTransfer(bool upload, const QString& localFile, const QString& remoteFile);

    Settings m_settings;
    QThread m_thread;
    Worker* m_worker = nullptr; // lives on m_thread
    std::atomic_bool m_loggedIn {false}; // written by the worker
    std::atomic<qint64> m_nextId {0};
    // One log-in attempt at a time; recursive, since a thread turning its events in a wait may start another.
    QRecursiveMutex m_connectMutex;
};
