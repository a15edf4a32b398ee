#pragma once

#include "middleware/server/MwCallHooks.h"

#include <QString>

/// Settings of one server process.
struct MwServerConfig {
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 30021;
    QString root; ///< folder that holds the remote files (drive letters as its first-level folders)
    QString databaseFile; ///< SQLite file of the database "UpgradeInfo"
    QString userId = QStringLiteral("K7");
    QString password = QStringLiteral("W9kr84705213");
    QString transferKey = QStringLiteral("Q3tp#4m8k^2_7hd11rzx90");
    int maxConnections = 256;
    /// Largest reply of a remote query; a larger result is answered with an error. The client takes 256 MiB.
    qint64 maxReplyBytes = 16 * 1024 * 1024;
    /// Bytes of large replies (over LargeReplyBytes) that all clients together may hold at once; a query
    /// that does not fit waits up to replyWaitMs, then fails.
    qint64 replyBudgetBytes = 64 * 1024 * 1024;
    int replyWaitMs = 10000;
    /// A connection whose frame (in either direction) makes no progress for this long is dropped.
    int frameStallMs = 30000;
    MwCallHooks hooks;
};
