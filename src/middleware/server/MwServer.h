#pragma once

#include "middleware/server/MwServerConfig.h"
#include "middleware/server/MwSession.h"
#include "middleware/server/ReplyBudget.h"

#include <QHash>
#include <QTcpServer>
#include <memory>

class QThread;

/// The middleware server: accepts clients and gives each one a session on a thread of its own.
///
/// At most maxConnections sessions run at once. When all are taken, a new client takes the slot of the
/// session that has held its slot longest without progress (not logged in, or a frame left unfinished) for
/// at least EvictAfterMs; only when there is none is the new client refused.
class MwServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit MwServer(MwServerConfig config, QObject* parent = nullptr);
    ~MwServer() override;

    /// Listens on the configured address and port (0 picks a free port; see serverPort()).
    /// @param error receives the reason on failure. @return listening.
    bool start(QString* error = nullptr);
    const MwServerConfig& config() const;

    /// A session holding its slot without progress this long may be dropped for a new client.
    static constexpr qint64 EvictAfterMs = 1000;
    /// SQLite's memory beyond the reply budget, for page caches and sorting.
    static constexpr qint64 SqliteWorkingBytes = 64 * 1024 * 1024;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    /// Asks the longest-held session to close. @return false when none qualifies.
    bool evictOne();

    MwServerConfig m_config; // read-only while listening; sessions read it from their threads
    ReplyBudget m_replyBudget;
    QHash<QThread*, std::shared_ptr<MwSession::Slot>> m_slots; // running sessions by thread
};
