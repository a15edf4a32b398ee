#pragma once

#include "middleware/server/RemoteDatabase.h"
#include "middleware/server/RemotePathMapper.h"

#include <QCborMap>
#include <QString>
#include <map>
#include <memory>

/// The server's modules behind one session: remote files, remote ini files, the database "UpgradeInfo"
/// and block transfers. Takes a request map and returns the reply map; knows nothing of sockets.
///
/// Lives on its session's thread. Open transfers belong to the session: destroying the handler drops
/// them, and an upload that was not finished never appears under its final name.
class MwRequestHandler
{
public:
    /// Open transfers one session may hold at once.
    static constexpr int MaxTransfers = 16;

    MwRequestHandler(const QString& root, const QString& databaseFile);
    ~MwRequestHandler();

    /// What one call did, for the server's log line.
    struct Outcome {
        QString detail; ///< path or SQL
        QString result; ///< "ok", "true"/"false" or the error
        ReplyBudget::Reservation reservation; ///< budget share of a large reply; keep it until it is sent
    };

    /// Limits of remote query results (see RemoteDatabase::setLimits).
    void setReplyLimits(qint64 maxBytes, ReplyBudget* budget, int waitMs);

    QCborMap handle(const QCborMap& request, Outcome& outcome);

    /// @return the call's name for logs and test hooks: "RemoteFiles/19", "RemoteIniFile/8", "SQL",
    /// "FileTransfer/2", "Heartbeat", or "?" for an unknown request.
    static QString callName(const QCborMap& request);

private:
    struct Transfer;

    QCborMap handleRemoteFiles(qint64 id, int function, const QCborMap& params, Outcome& outcome);
    QCborMap handleRemoteIni(qint64 id, int function, const QCborMap& params, Outcome& outcome);
    QCborMap handleSql(qint64 id, const QCborMap& request, Outcome& outcome);
    QCborMap handleTransfer(qint64 id, int function, const QCborMap& params, Outcome& outcome);
    QCborMap fileList(qint64 id, const QString& dir, const QCborMap& params, Outcome& outcome);

    RemotePathMapper m_mapper;
    RemoteDatabase m_database;
    std::map<qint64, std::unique_ptr<Transfer>> m_transfers;
    qint64 m_nextHandle = 1;
};
