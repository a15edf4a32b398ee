#pragma once

#include <memory>

class TReportManage;
class TWebSocketServer;
class TdmQBServer;

/// Korvane's long-lived modules, created before the main form in this order: the task manager with its
/// task window, the service (not yet listening, its tasks going to the task window) and the middleware
/// module, which logs in at once. Create on the main thread after the application object.
class TSysManage
{
public:
    TSysManage();
    /// Stops the service, frees the task window and the middleware module.
    ~TSysManage();

    TSysManage(const TSysManage&) = delete;
    TSysManage& operator=(const TSysManage&) = delete;

    TWebSocketServer& server() const
    {
        return *m_server;
    }
    TReportManage& reportManage() const
    {
        return *m_reportManage;
    }

private:
    std::unique_ptr<TReportManage> m_reportManage;
    std::unique_ptr<TWebSocketServer> m_server;
    std::unique_ptr<TdmQBServer> m_qbServer;
};
