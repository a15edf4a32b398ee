#include "middleware/server/MwServer.h"

#include "middleware/server/MwServerLog.h"
#include "middleware/server/MwSession.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

using namespace Qt::StringLiterals;

MwServer::MwServer(MwServerConfig config, QObject* parent)
    : QTcpServer(parent)
    , m_config(std::move(config))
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
        if (error) {
            *error = u"Invalid listen address: "_s + m_config.listenAddress;
        }
        return false;
    }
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

void MwServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_sessions >= m_config.maxConnections) {
        QTcpSocket refused;
        refused.setSocketDescriptor(socketDescriptor);
        MwServerLog::line(refused.peerAddress().toString(), u"Connect"_s, {}, u"refused: too many connections"_s);
        refused.abort();
        return;
    }
    ++m_sessions;
    auto* thread = new QThread(this);
    auto* session = new MwSession(socketDescriptor, &m_config);
    session->moveToThread(thread);
    connect(thread, &QThread::started, session, &MwSession::start);
    connect(session, &MwSession::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, session, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread] {
        --m_sessions;
        thread->deleteLater();
    });
    thread->start();
}
