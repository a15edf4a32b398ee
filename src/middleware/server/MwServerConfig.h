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
    MwCallHooks hooks;
};
