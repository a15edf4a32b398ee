#pragma once

#include <QString>
#include <functional>
#include <memory>

struct PortHolder;
class TReportManage;
class TdmDatabase;
class TWebSocketServer;
class TdmQBServer;

/// Korvane's long-lived modules and the service settings: the one owner of the task manager, the service,
/// the middleware module and the local database module.
///
/// Creating it makes, in this order, the task manager with its task window, the service (not yet listening,
/// its tasks going to the task window) and the middleware module, which logs in at once; the main form's
/// creation then opens the database through OpenDatabase. Destroying it stops the service and waits for its
/// workers, frees the middleware module, the task window and last the database, which the workers' error
/// records need until they end. The service and the task manager get the modules by reference (the service
/// opens only after the database); no module of Korvane is reached through a global. Create and use it on the
/// main thread after the application object.
class TSysManage
{
public:
    /// Title of the application and the main form, and name of the auto-start entry.
    static QString Title();

    /// ErrType of the record written when the middleware server could not be reached at the start.
    static QString MiddlewareDownErrType();

    /// ErrType of the record written when the service port cannot be opened.
    static QString PortErrType();

    TSysManage();
    ~TSysManage();

    TSysManage(const TSysManage&) = delete;
    TSysManage& operator=(const TSysManage&) = delete;

    /// Shows one text in the main form's message line.
    std::function<void(const QString& text)> OnShowMsg;

    /// Sets the service's state callback (active, port), called after every start attempt and stop.
    void SetStateCallback(std::function<void(bool active, int port)> callback);

    /// Opens the service on @p port (1..65535), with the administrator's guard read afresh from Config.ini
    /// [ParamConfig]: ListenAddress (the address bound; absent: all interfaces) and AllowedOrigins (origins
    /// whose pages may connect, separated by commas; absent or empty: any page). A refused origin is written
    /// once per origin and run as an error record. A port in use or refused is reported through OnShowMsg as
    /// "端口被占用！" or "无法打开端口！" and counts as handled. Every failure is written as an error record
    /// PortErrType() with the port; for a port in use it names the holder (OtherUsersPortWarning).
    /// @throws EPlatformError for any other failure (its message says why; a ListenAddress that is no address,
    ///         such as a host name, says what the setting takes)
    void StartService(int port);

    /// @return the warning to show when the last StartService found its port held by another user's Korvane,
    ///         which then serves this user's pages; empty otherwise.
    QString OtherUsersPortWarning() const;

    /// @return [ParamConfig] Port of Config.ini, read afresh; 8889 when missing or not an integer.
    int LoadPort() const;
    /// Writes [ParamConfig] Port of Config.ini. @throws EPlatformError when the file cannot be written
    void SavePort(int port);

    /// @return true when the auto-start entry starts exactly this executable by its quoted full path.
    bool IsAutoRun() const;
    /// Writes (true) or removes (false) the auto-start entry. A failure is recorded with ErrType "自启动".
    /// @throws EPlatformError when the entry cannot be written or removed
    void SetAutoRun(bool enable);

    /// Opens the local database module once; a second call answers the open module. When the middleware
    /// module's log-in at creation failed, an error record MiddlewareDownErrType() says so.
    /// @param error receives why the database cannot be opened (the module is then not kept)
    /// @return false when it cannot be opened
    bool OpenDatabase(QString* error = nullptr);
    /// @return the database module, nullptr until OpenDatabase succeeded.
    TdmDatabase* database() const
    {
        return m_database.get();
    }

    TWebSocketServer& server() const
    {
        return *m_server;
    }
    TReportManage& reportManage() const
    {
        return *m_reportManage;
    }

private:
    void recordPortFailure(int port, const QString& why);

    // Who held the port at the last StartService that found it in use; null otherwise.
    std::unique_ptr<PortHolder> m_portHolder;
    // The destructor frees these in the order its comment gives, not in declaration order.
    std::unique_ptr<TReportManage> m_reportManage;
    std::unique_ptr<TWebSocketServer> m_server;
    std::unique_ptr<TdmQBServer> m_qbServer;
    std::unique_ptr<TdmDatabase> m_database;
};
