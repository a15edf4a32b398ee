#include "middleware/server/MwServer.h"

#include "middleware/server/MwServerLog.h"
#include "middleware/server/MwSession.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

MwServer::MwServer(MwServerConfig config, QObject* parent)
    : QTcpServer(parent)
    , m_config(std::move(config))
    , m_replyBudget(m_config.replyBudgetBytes)
{
}

MwServer::~MwServer()
{
    close();
    // Sessions end with their connections; wait for the threads so that none outlives the config.
    const auto threads = findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
    }
}

bool MwServer::start(QString* error)
{
    QHostAddress address;
    if (!address.setAddress(m_config.listenAddress)) {
        // A host name ("localhost", the server's own name) listens on its first IPv4 address, where the
        // programs' built-in 127.0.0.1 finds it; on its first address when it has no IPv4 one.
        const QList<QHostAddress> found = QHostInfo::fromName(m_config.listenAddress).addresses();
        const auto ipv4 = std::find_if(found.cbegin(), found.cend(), [](const QHostAddress& candidate) {
            return candidate.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (ipv4 != found.cend()) {
            address = *ipv4;
        } else if (!found.isEmpty()) {
            address = found.constFirst();
        }
    }
    if (address.isNull()) {
        if (error) {
            *error = u"Invalid listen address: "_s + m_config.listenAddress;
        }
        return false;
    }
    // SQLite's own memory in all sessions together stays within the reply budget plus a working margin,
    // whatever a query asks for (its allocations fail instead, and the query answers an error).
    sqlite3_hard_heap_limit64(m_config.replyBudgetBytes + SqliteWorkingBytes);
    if (!listen(address, m_config.port)) {
        if (error) {
            *error = errorString();
        }
        return false;
    }
    return true;
}

const MwServerConfig& MwServer::config() const
{
    return m_config;
}

bool MwServer::evictOne()
{
    const qint64 now = MwSession::clockMs();
    std::shared_ptr<MwSession::Slot> oldest;
    for (const auto& slot : std::as_const(m_slots)) {
        const qint64 since = slot->heldSinceMs;
        if (since >= 0 && !slot->evicting && now - since >= EvictAfterMs && (!oldest || since < oldest->heldSinceMs)) {
            oldest = slot;
        }
    }
    if (!oldest) {
        return false;
    }
    const std::lock_guard lock(oldest->mutex);
    if (!oldest->session) {
        return false;
    }
    oldest->evicting = true;
    MwSession* session = oldest->session;
    QMetaObject::invokeMethod(
        session, [session] { session->evict(); }, Qt::QueuedConnection);
    return true;
}

void MwServer::incomingConnection(qintptr socketDescriptor)
{
    const auto evicting =
        std::count_if(m_slots.cbegin(), m_slots.cend(), [](const auto& slot) { return slot->evicting.load(); });
    if (m_slots.size() - evicting >= m_config.maxConnections && !evictOne()) {
        QTcpSocket refused;
        refused.setSocketDescriptor(socketDescriptor);
        MwServerLog::line(refused.peerAddress().toString(), u"Connect"_s, {}, u"refused: too many connections"_s);
        refused.abort();
        return;
    }
    auto* thread = new QThread(this);
    auto slot = std::make_shared<MwSession::Slot>();
    m_slots.insert(thread, slot);
    auto* session = new MwSession(socketDescriptor, &m_config, slot, &m_replyBudget);
    session->moveToThread(thread);
    connect(thread, &QThread::started, session, &MwSession::start);
    connect(session, &MwSession::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, session, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread] {
        m_slots.remove(thread);
        thread->deleteLater();
    });
    thread->start();
}
