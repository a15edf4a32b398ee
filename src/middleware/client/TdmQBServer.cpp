/*
 * Wraps one TUserConnection as the program's middleware module. Construction picks the server
 * address (built-in loopback, or Config.ini when present), fills the connection settings with
 * test-seam overrides, logs in once and prepares a reconnect timer. Each operation forwards to the
 * connection or to the TRemoteFiles component sharing it and reduces the reply to true or false.
 * Failure texts are stored under a mutex so any thread can call. DataModuleCreate must run first,
 * because every other method dereferences UserConn, Reconn or m_remoteFiles.
 */
#include "middleware/client/TdmQBServer.h"

#include "data/dataset/TClientDataSet.h"
#include "middleware/client/TRemoteFiles.h"
#include "middleware/client/TUserConnection.h"
#include "platform/core/AppPaths.h"
#include "platform/core/TestSeams.h"
#include "platform/ini/TIniFile.h"

#include <QCborMap>
#include <QFileInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace
{

// Fixed connection settings of the programs; only the address comes from Config.ini.
const auto TransferKey = u"Q3tp#4m8k^2_7hd11rzx90"_s;
const auto NodeId = u"K7"_s;
const auto UserId = u"K7"_s;
const auto UserPassword = u"W9kr84705213"_s;
const auto TargetDatabaseId = u"UpgradeInfo"_s;
constexpr int ConnectTimeoutMs = 5000;

/// @return the seam's value of @p setting when a test set one, else @p fallback.
int seamValue(TestSeams::MwSetting setting, int fallback)
{
    // The seam returns an optional; an empty one falls back, so the defaults apply whenever no
    // test has stored a value.
    return TestSeams::middlewareSetting(setting).value_or(fallback);
}

// Sends one remote-ini function through the connection. The request is built by Mw::publicRequest,
// and call() stamps its Id.
TUserConnection::Reply callIni(TUserConnection* connection, int function, const QCborMap& params)
{
    return connection->call(Mw::publicRequest(Mw::NameRemoteIniFile, function, params));
}

/// Splits the configured address into host and port. "host:port" and "[v6]:port" name a port; a bare host
/// or IPv6 address (several colons) keeps @p port as it was.
void splitAddress(const QString& address, QString& host, quint16& port)
{
    // Starting from the whole address means every early return leaves host as configured and port
    // unchanged. For example, "srv:abc" stays host "srv:abc".
    host = address;
    const qsizetype colon = address.lastIndexOf(u':');
    const bool bracketed = address.startsWith(u'[');
    // An unbracketed address with more than one colon is taken as a bare IPv6 address. For
    // example, "fe80::1" keeps the whole text as host.
    if (colon < 0 || (!bracketed && address.indexOf(u':') != colon)) {
        return;
    }
    const qsizetype close = address.indexOf(u']');
    // A closing bracket as the last character means "[v6]" with no port. For example, "[::1]"
    // gives host "::1".
    if (bracketed && close > 0 && close + 1 == address.size()) {
        host = address.mid(1, close - 1);
        return;
    }
    // The port colon must follow the bracket directly. A missing ']' (close -1) also returns here,
    // keeping the brackets in host.
    if (bracketed && close + 1 != colon) {
        return;
    }
    bool ok = false;
    const uint value = QStringView(address).mid(colon + 1).toUInt(&ok);
    // Port 0 and values above 65535 are rejected like non-numbers. For example, "srv:70000" keeps
    // the default port and the full text as host.
    if (!ok || value == 0 || value > 65535) {
        return;
    }
    // Trace: "[::1]:9000" gives host "::1" and port 9000, and "srv:8080" gives host "srv" and port
    // 8080.
    host = bracketed ? address.mid(1, close - 1) : address.left(colon);
    port = quint16(value);
}

QCborMap iniParams(const QString& iniFile)
{
    QCborMap params;
    params[u"IniFileName"_s] = iniFile;
    return params;
}

QCborMap iniParams(const QString& iniFile, const QString& section, const QString& key)
{
    QCborMap params = iniParams(iniFile);
    params[u"SectionName"_s] = section;
    params[u"KeyName"_s] = key;
    return params;
}

} // namespace

/// Creates the module: reads the server address, applies the connection settings and logs in once.
/// @param parent optional owner.
TdmQBServer::TdmQBServer(QObject* parent)
    : QObject(parent)
{
    DataModuleCreate(this);
}

TdmQBServer::~TdmQBServer() = default;

QString TdmQBServer::builtInAddress()
{
    return u"127.0.0.1"_s;
}

void TdmQBServer::setServerPortForTesting(quint16 port)
{
    TestSeams::setMiddlewareSetting(TestSeams::MwSetting::Port, port);
}

void TdmQBServer::setReconnectIntervalForTesting(int milliseconds)
{
    TestSeams::setMiddlewareSetting(TestSeams::MwSetting::ReconnectMs, milliseconds);
}

void TdmQBServer::setTaskTimeoutForTesting(int milliseconds)
{
    TestSeams::setMiddlewareSetting(TestSeams::MwSetting::TaskTimeoutMs, milliseconds);
}

void TdmQBServer::setHeartbeatIntervalForTesting(int milliseconds)
{
    TestSeams::setMiddlewareSetting(TestSeams::MwSetting::HeartbeatMs, milliseconds);
}

void TdmQBServer::DataModuleCreate(QObject* /*sender*/)
{
    // The built-in address is also the ini fallback, so a Config.ini without the key still yields
    // loopback.
    m_address = builtInAddress();
    const QString configFile = AppPaths::programFile(u"Config.ini"_s);
    if (QFileInfo::exists(configFile)) {
        m_address = TIniFile(configFile).readString(u"ParamConfig"_s, u"Address"_s, builtInAddress());
    }

    TUserConnection::Settings settings;
    settings.transferKey = TransferKey;
    // The port must be set before splitAddress, which only overwrites it when the address names a
    // valid one.
    settings.port = quint16(seamValue(TestSeams::MwSetting::Port, DefaultPort));
    // An office whose server cannot use the fixed port names another one in the address.
    splitAddress(m_address, settings.address, settings.port);
    settings.userNodeId = NodeId;
    settings.userId = UserId;
    settings.password = UserPassword;
    settings.connectTimeoutMs = ConnectTimeoutMs;
    settings.taskTimeoutMs = seamValue(TestSeams::MwSetting::TaskTimeoutMs, DefaultTaskTimeout);
    settings.heartbeatIntervalMs = seamValue(TestSeams::MwSetting::HeartbeatMs, DefaultHeartbeatInterval);
    // UserConn is declared before m_remoteFiles, so the remote-files component, which holds this
    // raw pointer, is destroyed first.
    UserConn = std::make_unique<TUserConnection>(settings);
    m_remoteFiles = std::make_unique<TRemoteFiles>(UserConn.get());

    // The timer is parented to this module and lives on the creating thread; it stays stopped
    // until a first log-in succeeds.
    Reconn = new QTimer(this);
    Reconn->setInterval(seamValue(TestSeams::MwSetting::ReconnectMs, DefaultReconnectInterval));
    connect(Reconn, &QTimer::timeout, this, &TdmQBServer::ReconnTimer);

    // Blocks the constructor for up to ConnectTimeoutMs. A failure leaves Reconn stopped, and
    // nothing here retries.
    ConnectServer();
}

/// Logs in when not logged in. Nothing is shown or retried on failure.
/// @return true when connected afterwards; on success the reconnector runs from then on.
bool TdmQBServer::ConnectServer()
{
    if (UserConn->isLoggedIn()) {
        return true;
    }
    if (!UserConn->connectAndLogin()) {
        return false;
    }
    // Starting the reconnector only after success means a module whose first log-in failed never
    // reconnects by itself.
    Reconn->start();
    return true;
}

bool TdmQBServer::IsConnected() const
{
    return UserConn->isLoggedIn();
}

void TdmQBServer::ReconnTimer()
{
    if (UserConn->isLoggedIn()) {
        return;
    }
    // The timer is stopped while the blocking log-in runs, so its interval counts again from the
    // end of the attempt.
    Reconn->stop();
    bool needReconnect = true;
    bool needRelogin = false;
    // needReconnect stays true unless the hook clears it. needRelogin is not read afterwards.
    ReconnNeedReconnect(this, needReconnect, needRelogin);
    if (needReconnect && UserConn->connectAndLogin()) {
        ReconnReconnectSuccess(this);
    }
    Reconn->start();
}

// Leaves needReconnect as the caller set it.
void TdmQBServer::ReconnNeedReconnect(QObject* /*sender*/, bool& /*needReconnect*/, bool& needRelogin)
{
    needRelogin = false;
}

void TdmQBServer::ReconnReconnectSuccess(QObject* /*sender*/)
{
    // start() on a running QTimer restarts its interval; ReconnTimer starts it again right after
    // this returns.
    Reconn->start();
}

bool TdmQBServer::UploadFile(const QString& localFile, const QString& remoteFile)
{
    const auto result = UserConn->upload(localFile, remoteFile);
    if (!result.ok) {
        // Error fields change only on failure, so after a success they still hold the previous
        // failure.
        setTransferError(result.code, result.text);
    }
    return result.ok;
}

bool TdmQBServer::DownloadFile(const QString& remoteFile, const QString& localFile)
{
    const auto result = UserConn->download(remoteFile, localFile);
    if (!result.ok) {
        setTransferError(result.code, result.text);
    }
    return result.ok;
}

bool TdmQBServer::RemoteDirectoryExists(const QString& remoteDir)
{
    return m_remoteFiles->DirectoryExists(remoteDir);
}

bool TdmQBServer::RemoteFileExists(const QString& remoteFile)
{
    return m_remoteFiles->FileExists(remoteFile);
}

bool TdmQBServer::RemoteCreateDir(const QString& remoteDir)
{
    return m_remoteFiles->CreateDir(remoteDir);
}

bool TdmQBServer::RemoteFileMD5(const QString& remoteFile, QString& md5)
{
    return m_remoteFiles->FileMD5(remoteFile, md5);
}

bool TdmQBServer::RemoteFileList(
    const QString& remoteDir, const QString& fileMask, TClientDataSet& target, TRemoteFailure* failure)
{
    return m_remoteFiles->FileList(remoteDir, fileMask, target, failure);
}

/// Runs @p sql (a SELECT) on the server database "UpgradeInfo".
/// @param target receives the result's fields and rows, only on success.
/// @return false on any failure, with LastDbError() set to code "-" text.
bool TdmQBServer::OpenSQL(const QString& sql, TClientDataSet& target)
{
    if (!UserConn->isLoggedIn()) {
        // Local failures use code 0, in the same "code-text" form as server errors.
        setDbError(u"0-Not connected to the middleware server."_s);
        return false;
    }
    QCborMap params;
    params[u"SQL"_s] = sql;
    QCborMap request;
    request[u"ModuleType"_s] = Mw::ModuleDBAccessor;
    request[u"TargetDatabaseId"_s] = TargetDatabaseId;
    request[u"Params"_s] = params;
    const auto reply = UserConn->call(request);
    if (!reply.ok) {
        setDbError(reply.errorCode + u'-' + reply.errorText);
        return false;
    }
    // Decoding into a temporary and moving only on success keeps target untouched on any failure.
    TClientDataSet result;
    QString error;
    // A missing DataPacket gives an empty byte array, so loadPacket reports the error.
    if (!result.loadPacket(reply.items.value(u"DataPacket"_s).toByteArray(), &error)) {
        setDbError(u"0-"_s + error);
        return false;
    }
    target = std::move(result);
    return true;
}

bool TdmQBServer::CreateRemoteIni(const QString& iniFile)
{
    const auto reply = callIni(UserConn.get(), Mw::FnIniCreate, iniParams(iniFile));
    // Both the transport and the server's ProcessResult must succeed; a missing ProcessResult
    // reads as false.
    return reply.ok && reply.items.value(u"ProcessResult"_s).toBool();
}

bool TdmQBServer::ReadRemoteIniInteger(
    const QString& iniFile, const QString& section, const QString& key, int defaultValue, int& value)
{
    QCborMap params = iniParams(iniFile, section, key);
    params[u"DefaultValue"_s] = defaultValue;
    const auto reply = callIni(UserConn.get(), Mw::FnIniReadInteger, params);
    if (!reply.ok || !reply.items.value(u"ProcessResult"_s).toBool()) {
        return false;
    }
    // toInteger falls back to defaultValue when IntegerValue is absent or not an integer. The cast
    // to int then narrows the 64-bit value.
    value = int(reply.items.value(u"IntegerValue"_s).toInteger(defaultValue));
    return true;
}

bool TdmQBServer::WriteRemoteIniInteger(const QString& iniFile, const QString& section, const QString& key, int value)
{
    QCborMap params = iniParams(iniFile, section, key);
    params[u"IntegerValue"_s] = value;
    const auto reply = callIni(UserConn.get(), Mw::FnIniWriteInteger, params);
    return reply.ok && reply.items.value(u"ProcessResult"_s).toBool();
}

TRemoteFiles* TdmQBServer::RemoteFiles() const
{
    return m_remoteFiles.get();
}

QString TdmQBServer::LastDbError() const
{
    // All three error fields are written from whichever thread failed, so reads share the same
    // mutex.
    QMutexLocker lock(&m_errorMutex);
    return m_lastDbError;
}

QString TdmQBServer::LastTransferCode() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastTransferCode;
}

QString TdmQBServer::LastTransferError() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastTransferError;
}

QString TdmQBServer::serverAddress() const
{
    return m_address;
}

void TdmQBServer::setTransferError(const QString& code, const QString& text)
{
    QMutexLocker lock(&m_errorMutex);
    m_lastTransferCode = code;
    m_lastTransferError = text;
}

void TdmQBServer::setDbError(const QString& error)
{
    QMutexLocker lock(&m_errorMutex);
    m_lastDbError = error;
}
