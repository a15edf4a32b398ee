#pragma once

#include <memory>

class TDMPrint;
class TdmDatabase;
class TdmQBServer;

/// Owner of Tessling's three modules: the local database, opened by the main form's creation; the report
/// module (TDMPrint), created by the main routine once the main form stands; and the middleware module,
/// created only when a task needs the server. Each is created once and handed out by reference.
/// Free() releases the middleware module, then the database, in the order of the main form's destruction;
/// the report module lives until the owner goes. Main thread only; one instance per process.
class TesslingModules
{
public:
    TesslingModules();
    ~TesslingModules();

    TesslingModules(const TesslingModules&) = delete;
    TesslingModules& operator=(const TesslingModules&) = delete;

    /// Opens the local database when it is not open yet (a file that cannot be opened still gives a module;
    /// its openError() says why). @return the module
    TdmDatabase& OpenDatabase();
    /// @return the database module, nullptr before OpenDatabase.
    TdmDatabase* database() const;

    /// Creates the middleware module when none exists; it logs in once while it is created.
    /// @return the module
    TdmQBServer& ConnectServer();
    /// @return the middleware module, nullptr until a task needed the server.
    TdmQBServer* server() const;

    /// Creates the report module when none exists. @return the module
    TDMPrint& CreateReportModule();
    /// @return the report module, nullptr before CreateReportModule.
    TDMPrint* reportModule() const;

    /// Frees the middleware module, then the database. Repeated calls do nothing.
    void Free();

private:
    std::unique_ptr<TDMPrint> m_reportModule; ///< declared first: freed after the other two
    std::unique_ptr<TdmDatabase> m_database;
    std::unique_ptr<TdmQBServer> m_server;
};
