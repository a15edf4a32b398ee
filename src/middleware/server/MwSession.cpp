#include "middleware/server/MwSession.h"

#include "middleware/server/MwRequestHandler.h"
#include "middleware/server/MwServerConfig.h"
#include "middleware/server/MwServerLog.h"

#include <QCborValue>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <chrono>

using namespace Qt::StringLiterals;

namespace
{

/// Compares without an early exit, so that timing tells nothing about the secret.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

} // namespace

qint64 MwSession::clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MwSession::MwSession(
    qintptr socketDescriptor, const MwServerConfig* config, std::shared_ptr<Slot> slot, ReplyBudget* budget)
    : m_descriptor(socketDescriptor)
    , m_config(config)
    , m_slot(std::move(slot))
    , m_budget(budget)
{
    m_slot->heldSinceMs = clockMs();
    const std::lock_guard lock(m_slot->mutex);
    m_slot->session = this;
}

MwSession::~MwSession()
{
    const std::lock_guard lock(m_slot->mutex);
    m_slot->session = nullptr;
}

void MwSession::start()
{
    m_socket = new QTcpSocket(this);
    if (!m_socket->setSocketDescriptor(m_descriptor)) {
        close();
        return;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peer = m_socket->peerAddress().toString() + u':' + QString::number(m_socket->peerPort());
    // Requests stay in the network's buffers, not ours, while answers are waiting to go out.
    m_socket->setReadBufferSize(Mw::MaxRequestFrame);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        watchProgress(true);
        onReadyRead();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, &MwSession::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &MwSession::close);

    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(m_config->frameStallMs);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        MwServerLog::line(
            m_peer, u"Frame"_s, {}, u"no progress for %1 ms, connection closed"_s.arg(m_config->frameStallMs));
        close();
    });

    m_loginTimer = new QTimer(this);
    m_loginTimer->setSingleShot(true);
    connect(m_loginTimer, &QTimer::timeout, this, [this] {
        MwServerLog::line(m_peer, u"Login"_s, {}, u"timed out"_s);
        close();
    });
    m_loginTimer->start(LoginTimeoutMs);

    m_nonce.resize(16);
    QRandomGenerator::system()->generate(m_nonce.begin(), m_nonce.end());
    QCborMap hello;
    hello[u"Type"_s] = u"Hello"_s;
    hello[u"Protocol"_s] = Mw::ProtocolVersion;
    hello[u"Nonce"_s] = m_nonce;
    m_socket->write(Mw::encodeFrame(hello));
}

void MwSession::onReadyRead()
{
    // A client that does not read its answers is not served further until it does; otherwise
    // pipelined block requests would pile up their answers here without limit.
    QCborMap frame;
    while (!m_closed && m_socket->bytesToWrite() < MaxUnsentBytes) {
        if (m_reader.next(frame)) {
            onFrame(frame);
        } else if (!m_reader.hasError() && m_socket->bytesAvailable() > 0) {
            m_reader.feed(m_socket->readAll());
        } else {
            break;
        }
    }
    if (!m_closed && m_reader.hasError()) {
        MwServerLog::line(m_peer, u"Frame"_s, {}, u"malformed or too large, connection closed"_s);
        close();
        return;
    }
    watchProgress(false);
}

void MwSession::onBytesWritten()
{
    // Once an answer has mostly left, its share of the reply budget goes back; what stays is bounded by
    // MaxUnsentBytes like any other answer.
    if (m_socket->bytesToWrite() < MaxUnsentBytes) {
        m_unsent.clear();
    }
    watchProgress(true);
    onReadyRead();
}

void MwSession::watchProgress(bool progressed)
{
    if (m_closed) {
        return;
    }
    const bool unfinished =
        m_reader.pendingBytes() > 0 || m_socket->bytesAvailable() > 0 || m_socket->bytesToWrite() > 0;
    if (!unfinished) {
        m_stallTimer->stop();
        if (m_loggedIn) {
            m_slot->heldSinceMs = -1;
        }
        return;
    }
    if (progressed || !m_stallTimer->isActive()) {
        m_stallTimer->start();
        if (m_loggedIn) {
            m_slot->heldSinceMs = clockMs();
        }
    }
}

void MwSession::evict()
{
    if (m_closed) {
        return;
    }
    MwServerLog::line(m_peer, u"Frame"_s, {}, u"held a slot without progress, dropped for a new client"_s);
    close();
}

void MwSession::onFrame(const QCborMap& frame)
{
    if (!m_loggedIn) {
        onLogin(frame);
        return;
    }
    const QString call = MwRequestHandler::callName(frame);
    const MwCallHooks::Action action = m_config->hooks.actionFor(call);
    if (action.delayMs > 0) {
        QThread::msleep(ulong(action.delayMs));
    }
    if (action.disconnect) {
        MwServerLog::line(m_peer, call, {}, u"disconnected by test hook"_s);
        close();
        return;
    }
    if (call == Mw::ModuleHeartbeat) {
        // Probes are answered at once and logged only when a test hook acts on them.
        if (action.drop) {
            MwServerLog::line(m_peer, call, {}, u"answer dropped by test hook"_s);
        } else {
            send(Mw::successReply(frame.value(u"Id"_s).toInteger()));
        }
        return;
    }
    MwRequestHandler::Outcome outcome;
    QCborMap reply = m_handler->handle(frame, outcome);
    if (action.drop) {
        MwServerLog::line(m_peer, call, outcome.detail, outcome.result + u" (answer dropped by test hook)"_s);
        return;
    }
    MwServerLog::line(m_peer, call, outcome.detail, outcome.result);
    send(std::move(reply), std::move(outcome.reservation));
}

void MwSession::send(QCborMap reply, ReplyBudget::Reservation reservation)
{
    {
        // The frame replaces the map before it goes into the socket: a large answer is not held twice more.
        const QByteArray frame = Mw::encodeFrame(reply);
        reply = QCborMap();
        m_socket->write(frame);
    }
    // Out now rather than after the last of the requests read in one go: a slow call must not hold
    // back the answers before it.
    m_socket->flush();
    if (m_socket->bytesToWrite() >= MaxUnsentBytes && reservation.bytes() > 0) {
        m_unsent.push_back(std::move(reservation));
    }
}

void MwSession::onLogin(const QCborMap& frame)
{
    const QString userId = frame.value(u"UserId"_s).toString();
    const bool accepted = frame.value(u"Type"_s).toString() == u"Login"_s && userId == m_config->userId
        && sameBytes(frame.value(u"Digest"_s).toByteArray(),
            Mw::loginDigest(m_config->password, m_config->transferKey, m_nonce));
    QCborMap reply;
    reply[u"Type"_s] = u"LoginReply"_s;
    reply[u"Success"_s] = accepted;
    if (!accepted) {
        reply[u"ErrorText"_s] = u"Log-in refused."_s;
    }
    m_socket->write(Mw::encodeFrame(reply));
    MwServerLog::line(m_peer, u"Login"_s, userId, accepted ? u"ok"_s : u"refused"_s);
    if (!accepted) {
        m_socket->waitForBytesWritten(1000); // let the client read why before the connection goes
        close();
        return;
    }
    m_loginTimer->stop();
    m_loggedIn = true;
    m_handler = std::make_unique<MwRequestHandler>(m_config->root, m_config->databaseFile);
    m_handler->setReplyLimits(m_config->maxReplyBytes, m_budget, m_config->replyWaitMs);
}

void MwSession::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (m_stallTimer) {
        m_stallTimer->stop();
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Unfinished uploads lose their temporary files here.
    m_handler.reset();
    m_unsent.clear();
    if (m_loggedIn) {
        MwServerLog::line(m_peer, u"Logout"_s, {}, u"closed"_s);
    }
    emit finished();
}
