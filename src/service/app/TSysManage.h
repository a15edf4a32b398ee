#pragma once

#include <QString>
#include <functional>
#include <memory>

class TReportManage;
class TWebSocketServer;
class TdmQBServer;

/// Korvane's long-lived modules and the service settings.
///
/// Creating it makes, in this order, the task manager with its task window, the service (not yet listening,
/// its tasks going to the task window) and the middleware module, which logs in at once; destroying it stops
/// the service and waits for its workers, frees the middleware module and then the task window. Create and
/// use it on the main thread after the application object.
class TSysManage
{
public:
    /// Title of the application and the main form, and name of the auto-start entry.
    static QString Title();

    TSysManage();
    ~TSysManage();

    TSysManage(const TSysManage&) = delete;
    TSysManage& operator=(const TSysManage&) = delete;

    /// Shows one text in the main form's message line.
    std::function<void(const QString& text)> OnShowMsg;

    /// Sets the service's state callback (active, port), called after every start attempt and stop.
    void SetStateCallback(std::function<void(bool active, int port)> callback);

    /// Opens the service on @p port (1..65535). A port in use or refused is reported through OnShowMsg as
    /// "端口被占用！" or "无法打开端口！" and counts as handled.
    /// @throws EPlatformError for any other failure (its message says why)
    void StartService(int port);

    /// @return [ParamConfig] Port of Config.ini, read afresh; 8889 when missing or not an integer.
    int LoadPort() const;
    /// Writes [ParamConfig] Port of Config.ini. @throws EPlatformError when the file cannot be written
    void SavePort(int port);

    /// @return true when the auto-start entry starts exactly this executable by its quoted full path.
    bool IsAutoRun() const;
    /// Writes (true) or removes (false) the auto-start entry. A failure is recorded with ErrType "自启动".
    /// @throws EPlatformError when the entry cannot be written or removed
    void SetAutoRun(bool enable);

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

/// The program's module owner; nullptr outside the run.
extern TSysManage* SysManage;
