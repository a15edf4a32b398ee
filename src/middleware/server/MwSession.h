#pragma once

#include "middleware/protocol/MwProtocol.h"

#include <QObject>
#include <QString>
#include <memory>

class MwRequestHandler;
class QTcpSocket;
class QTimer;
struct MwServerConfig;

/// One client connection on a thread of its own: the log-in handshake, then requests answered in the
/// order they arrive. Each call writes one line to the server log.
class MwSession : public QObject
{
    Q_OBJECT

public:
    /// Time a client has to log in before the connection is closed.
    static constexpr int LoginTimeoutMs = 10000;
    /// Answers held for a client that does not read them before its further requests wait.
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;

    MwSession(qintptr socketDescriptor, const MwServerConfig* config);
    ~MwSession() override;

    /// Takes over the socket; call on the session's thread.
    void start();

signals:
    /// The connection is closed and the session's resources are released.
    void finished();

private:
    void onReadyRead();
    void onFrame(const QCborMap& frame);
    void onLogin(const QCborMap& frame);
    void send(const QCborMap& reply);
    void close();

    qintptr m_descriptor;
    const MwServerConfig* m_config;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_loginTimer = nullptr;
    Mw::FrameReader m_reader {Mw::MaxRequestFrame};
    QByteArray m_nonce;
    QString m_peer;
    bool m_loggedIn = false;
    bool m_closed = false;
    std::unique_ptr<MwRequestHandler> m_handler;
};
