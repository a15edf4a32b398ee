#pragma once

#include <memory>

class TdmDatabase;
class TdmQBServer;

/// Owner of Tessling's two modules: the local database, opened by the main form's creation, and the
/// middleware module, created only when a task needs the server. Each is created once and handed out by
/// reference; the legacy globals dmDatabase and dmQBServer are aliases that this owner sets and clears.
/// Free() releases them in the order of the main form's destruction: middleware first, then the database.
/// Main thread only; one instance per process.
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

    /// Frees the middleware module, then the database. Repeated calls do nothing.
    void Free();

private:
    std::unique_ptr<TdmDatabase> m_database;
    std::unique_ptr<TdmQBServer> m_server;
};
