/*
 * Creates each module on its first request and hands it out by reference, while the plain getters
 * answer nullptr until then; Free releases the middleware module before the database.
 */
#include "executor/app/TesslingModules.h"

#include "executor/print/TDMPrint.h"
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
    }
    return *m_server;
}

TdmQBServer* TesslingModules::server() const
{
    return m_server.get();
}

TDMPrint& TesslingModules::CreateReportModule()
{
    if (!m_reportModule) {
        m_reportModule = std::make_unique<TDMPrint>();
    }
    return *m_reportModule;
}

TDMPrint* TesslingModules::reportModule() const
{
    return m_reportModule.get();
}

void TesslingModules::Free()
{
    // The middleware module goes before the database; a second call finds both empty.
    m_server.reset();
    m_database.reset();
}
