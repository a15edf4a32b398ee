#pragma once

#include "middleware/server/MwServerConfig.h"

#include <QTcpServer>

/// The middleware server: accepts clients and gives each one a session on a thread of its own.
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

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    MwServerConfig m_config; // read-only while listening; sessions read it from their threads
    int m_sessions = 0;
};
