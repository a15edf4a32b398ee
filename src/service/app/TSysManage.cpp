#include "service/app/TSysManage.h"

#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "platform/ui/EPlatformError.h"
#include "service/app/PortHolder.h"
#include "service/sys/AutoStart.h"
#include "service/tasks/TReportManage.h"
#include "service/transport/TWebSocketServer.h"
#include "store/TdmDatabase.h"

#include <QCoreApplication>
#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace
{

const QString kDefaultSection = u"ParamConfig"_s;
const QString kPortKey = u"Port"_s;
const QString kOriginsKey = u"AllowedOrigins"_s;
const QString kListenKey = u"ListenAddress"_s;
constexpr int kDefaultPort = 8889;

QString configFile()
{
    return AppPaths::programFile(u"Config.ini"_s);
}

} // namespace

QString TSysManage::MiddlewareDownErrType()
{
    return u"中间件连接"_s;
}

QString TSysManage::PortErrType()
{
    return u"服务端口"_s;
}

QString TSysManage::Title()
{
    return u"岚禾打印助手"_s;
}

TSysManage::TSysManage()
    : m_reportManage(std::make_unique<TReportManage>())
    , m_server(std::make_unique<TWebSocketServer>())
{
    m_server->setTargetWnd(m_reportManage->handle());
    m_server->OnOriginRefused = [this](const QString& origin) {
        if (m_database) {
            m_database->WriteErrRecord({}, {}, {}, u"访问控制"_s, u"已拒绝来源不在允许列表中的页面："_s + origin);
        }
    };
    m_server->OnRefusedOriginsFull = [this](int reported) {
        if (m_database) {
            m_database->WriteErrRecord(
                {}, {}, {}, u"访问控制"_s, u"已记录%1个被拒绝的来源，此后被拒绝的来源不再记录"_s.arg(reported));
        }
    };
    m_qbServer = std::make_unique<TdmQBServer>();
    m_server->setModules({m_reportManage.get(), nullptr, m_qbServer.get()});
}

TSysManage::~TSysManage()
{
    // A worker may be waiting for the task window: WaitForWorkers keeps serving it, so it gets its answer.
    m_server->OnServiceState = nullptr;
    m_server->StopService();
    m_server->WaitForWorkers();
    m_server.reset();
    m_qbServer.reset();
    m_reportManage->FreeTasks();
    m_reportManage.reset();
    m_database.reset();
}

bool TSysManage::OpenDatabase(QString* error)
{
    if (m_database) {
        return true;
    }
    auto database = std::make_unique<TdmDatabase>();
    if (!database->isOpen()) {
        if (error) {
            *error = database->openError();
        }
        return false;
    }
    m_database = std::move(database);
    // Opened before the service, which then has it for the whole run.
    m_reportManage->setDatabase(m_database.get());
    m_server->setModules({m_reportManage.get(), m_database.get(), m_qbServer.get()});
    // The middleware module logs in once, before the database opens, and stays unconnected for the run when
    // that fails: the administrator needs to see it somewhere.
    if (m_qbServer && !m_qbServer->IsConnected()) {
        m_database->WriteErrRecord({},
            {},
            {},
            MiddlewareDownErrType(),
            u"启动时无法连接中间件服务器（%1），本次运行中模板的检查、上传和下载都将失败"_s.arg(
                m_qbServer->serverAddress()));
    }
    return true;
}

void TSysManage::SetStateCallback(std::function<void(bool active, int port)> callback)
{
    m_server->OnServiceState = std::move(callback);
}

/// Opens the service on @p port and turns the two common socket failures into messages. Every failure to open
/// it is written as an error record; a port in use names its holder there.
/// @param port the port, 1..65535
/// @throws EPlatformError when the port cannot be opened for another reason
void TSysManage::StartService(int port)
{
    m_portHolder.reset();
    const TIniFile ini(configFile());
    const QString address = ini.readString(kDefaultSection, kListenKey, {}).trimmed();
    m_server->setListenAddress(address);
    m_server->setAllowedOrigins(ini.readString(kDefaultSection, kOriginsKey, {}).split(u',', Qt::SkipEmptyParts));
    TWebSocketServer::StartError error;
    if (m_server->StartService(port, &error)) {
        return;
    }
    switch (error.kind) {
    case TWebSocketServer::StartError::AddressInUse: {
        // Often the Korvane of another user logged in on this machine, which then serves this user's pages.
        m_portHolder = std::make_unique<PortHolder>(PortHolder::find(quint16(port)));
        recordPortFailure(port, u"端口被占用！"_s + m_portHolder->describe());
        if (OnShowMsg) {
            OnShowMsg(u"端口被占用！"_s);
        }
        return;
    }
    case TWebSocketServer::StartError::AccessDenied:
        recordPortFailure(port, u"无法打开端口！"_s);
        if (OnShowMsg) {
            OnShowMsg(u"无法打开端口！"_s);
        }
        return;
    default: {
        // Names such as localhost are not looked up: say what the setting takes rather than the bare error.
        const QString text = !address.isEmpty() && QHostAddress(address).isNull()
            ? u"配置文件中的监听地址[ListenAddress]“%1”无效，只接受本机的IP地址（如127.0.0.1），不接受主机名！"_s.arg(
                address)
            : error.message;
        recordPortFailure(port, text);
        throw EPlatformError(text);
    }
    }
}

QString TSysManage::OtherUsersPortWarning() const
{
    if (!m_portHolder || !m_portHolder->isOtherUsersKorvane()) {
        return {};
    }
    return u"端口%1已被本机另一用户（%2）的岚禾打印助手占用，网页发出的打印请求将由该用户的打印助手处理，"
           u"使用该用户的打印机和设置！\n请联系系统管理人员为每位用户设置不同的端口！"_s.arg(m_server->port())
               .arg(m_portHolder->user);
}

void TSysManage::recordPortFailure(int port, const QString& why)
{
    if (m_database) {
        m_database->WriteErrRecord({}, {}, {}, PortErrType(), u"打开服务端口%1时报错："_s.arg(port) + why);
    }
}

int TSysManage::LoadPort() const
{
    return TIniFile(configFile()).readInteger(kDefaultSection, kPortKey, kDefaultPort);
}

void TSysManage::SavePort(int port)
{
    TIniFile ini(configFile());
    if (!ini.writeInteger(kDefaultSection, kPortKey, port)) {
        throw EPlatformError(u"无法写入配置文件 %1"_s.arg(ini.fileName()));
    }
}

bool TSysManage::IsAutoRun() const
{
    return AutoStart::startsProgram(Title(), QCoreApplication::applicationFilePath());
}

/// Writes or removes the auto-start entry of this executable.
/// @param enable true writes the entry with the quoted full path, false removes it
/// @throws EPlatformError when the entry cannot be changed; an error record "自启动" is written first
void TSysManage::SetAutoRun(bool enable)
{
    QString error;
    const bool ok = enable ? AutoStart::writeEntry(Title(), QCoreApplication::applicationFilePath(), &error)
                           : AutoStart::removeEntry(Title(), &error);
    if (ok) {
        return;
    }
    if (m_database) {
        m_database->WriteErrRecord({}, {}, {}, u"自启动"_s, u"设置自动启动时报错："_s + error);
    }
    throw EPlatformError(error);
}
