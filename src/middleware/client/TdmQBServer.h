#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

class QTimer;
class TClientDataSet;
class TRemoteFiles;
class TUserConnection;
struct TRemoteFailure;

/// The connection of a program to the company's middleware server: one log-in at creation, a reconnector
/// after a successful one, and blocking wrappers that answer true or false.
///
/// Creation reads the server address once: the built-in loopback address, replaced by [ParamConfig] Address
/// of Config.ini in the program folder when that file exists (a host name or address, optionally with
/// ":port", "[v6]:port" for IPv6; without one the fixed port 30021). The first log-in runs inside the constructor;
/// when it fails the module stays unconnected for the whole run. After a successful log-in a timer on the
/// creating thread restores a lost connection every 10 seconds.
///
/// Threads: every operation may be called from any thread, several at once. Calls are not serialised: each
/// one is sent with its own number over the one connection and its caller waits for its own answer (or the
/// 30-second task time limit). The socket lives on a network thread of the module's own. While not logged
/// in, every operation answers false at once without a request.
///
/// Transfers move 65,536-byte blocks. While a transfer waits, the calling thread's events keep turning
/// (timers fire, queued calls and window events run; objects deleted later stay until the caller returns),
/// so a caller whose own repeating timer started the transfer stops it first; other calls just block, unless
/// the calling thread has an InterruptibleWait: then every call turns its events and ends when it is interrupted.
/// A download writes a temporary file beside the target and replaces the target only after complete
/// success.
///
/// A logged-in connection is probed every 150 seconds; a probe left unanswered for the task time limit
/// counts as a lost connection, which the reconnector then restores (a server or network that went silent
/// without closing the connection).
///
/// Test hooks (read at creation): KORVANE_MW_PORT (server port when the address names none, default
/// 30021), KORVANE_MW_RECONNECT_MS (reconnector interval, default 10000), KORVANE_MW_TASK_TIMEOUT_MS (call
/// time limit, default 30000) and KORVANE_MW_HEARTBEAT_MS (probe interval, default 150000); the static
/// setters below take precedence over the variables.
class TdmQBServer : public QObject
{
    Q_OBJECT

public:
    explicit TdmQBServer(QObject* parent = nullptr);
    ~TdmQBServer() override;

    /// Logs in unless already logged in; on success starts the reconnector. @return connected.
    bool ConnectServer();
    /// @return true while the connection is logged in.
    bool IsConnected() const;

    /// Uploads @p localFile to @p remoteFile. On failure LastTransferCode()/LastTransferError() tell why
    /// ("0250102" not connected, "0250103" local file missing, ...).
    bool UploadFile(const QString& localFile, const QString& remoteFile);
    /// Downloads @p remoteFile to @p localFile; a failure leaves @p localFile as it was.
    bool DownloadFile(const QString& remoteFile, const QString& localFile);
    bool RemoteDirectoryExists(const QString& remoteDir);
    bool RemoteFileExists(const QString& remoteFile);
    /// Creates the folder with every missing parent. @return true when it exists afterwards.
    bool RemoteCreateDir(const QString& remoteDir);
    /// @param md5 receives 32 lowercase hex digits on success; untouched on failure.
    bool RemoteFileMD5(const QString& remoteFile, QString& md5);
    /// Lists @p remoteDir entries matching @p fileMask (case ignored), folders included, into @p target
    /// (fields FileName, FileSize, FileAttributes, FileModifyTime). @p target is untouched on failure, when
    /// @p failure (optional) receives why.
    bool RemoteFileList(
        const QString& remoteDir, const QString& fileMask, TClientDataSet& target, TRemoteFailure* failure = nullptr);
    /// Runs a SELECT on the server database "UpgradeInfo"; the rows replace @p target's fields and rows.
    /// @p target is untouched on failure, when LastDbError() holds code "-" text.
    bool OpenSQL(const QString& sql, TClientDataSet& target);
    /// Creates an empty remote ini file when missing (its folder must exist).
    bool CreateRemoteIni(const QString& iniFile);
    /// @param value receives the integer (or @p defaultValue when file, section or key are missing) on
    /// success; untouched on failure.
    bool ReadRemoteIniInteger(
        const QString& iniFile, const QString& section, const QString& key, int defaultValue, int& value);
    bool WriteRemoteIniInteger(const QString& iniFile, const QString& section, const QString& key, int value);

    /// The remote-files component, for the calls the module has no wrapper for (file information,
    /// setting a file's modification time). Owned by the module.
    TRemoteFiles* RemoteFiles() const;

    /// Error of the last failed remote SQL: code "-" text.
    QString LastDbError() const;
    /// Seven-digit code of the last failed transfer.
    QString LastTransferCode() const;
    /// English text of the last failed transfer.
    QString LastTransferError() const;

    /// The server address chosen at creation, as configured (port included).
    QString serverAddress() const;

    /// Address used when Config.ini does not name one.
    static QString builtInAddress();
    static constexpr quint16 DefaultPort = 30021;
    static constexpr int DefaultReconnectInterval = 10000;
    static constexpr int DefaultTaskTimeout = 30000;
    /// How often a logged-in connection is probed (the connection's heartbeat of 150 s).
    static constexpr int DefaultHeartbeatInterval = 150000;
    static constexpr int BlockSize = 65536;

    /// Test hooks for modules created afterwards; 0 restores the default (or the environment variable). They
    /// store into TestSeams::setMiddlewareSetting, beside the variables they stand in for.
    static void setServerPortForTesting(quint16 port);
    static void setReconnectIntervalForTesting(int milliseconds);
    static void setTaskTimeoutForTesting(int milliseconds);
    static void setHeartbeatIntervalForTesting(int milliseconds);

private:
    void DataModuleCreate(QObject* sender);
    /// Reconnector tick on the creating thread.
    void ReconnTimer();
    void ReconnNeedReconnect(QObject* sender, bool& needReconnect, bool& needRelogin);
    void ReconnReconnectSuccess(QObject* sender);

    void setTransferError(const QString& code, const QString& text);
    void setDbError(const QString& error);

    QString m_address;
    std::unique_ptr<TUserConnection> UserConn;
    std::unique_ptr<TRemoteFiles> m_remoteFiles;
    QTimer* Reconn = nullptr; // owned through the QObject tree

    mutable QMutex m_errorMutex; // guards the three error fields
    QString m_lastDbError;
    QString m_lastTransferCode;
    QString m_lastTransferError;
};
