#include "executor/app/TesslingModules.h"

#include "middleware/client/TdmQBServer.h"
#include "store/TdmDatabase.h"

TesslingModules::TesslingModules() = default;

TesslingModules::~TesslingModules()
{
    Free();
}

TdmDatabase& TesslingModules::OpenDatabase()
{
    if (!m_database) {
        m_database = std::make_unique<TdmDatabase>();
        dmDatabase = m_database.get();
    }
    return *m_database;
}

TdmDatabase* TesslingModules::database() const
{
    return m_database.get();
}

TdmQBServer& TesslingModules::ConnectServer()
{
    if (!m_server) {
        m_server = std::make_unique<TdmQBServer>();
        dmQBServer = m_server.get();
    }
    return *m_server;
}

TdmQBServer* TesslingModules::server() const
{
    return m_server.get();
}

void TesslingModules::Free()
{
    if (m_server) {
        dmQBServer = nullptr;
        m_server.reset();
    }
    if (m_database) {
        dmDatabase = nullptr;
        m_database.reset();
    }
}
