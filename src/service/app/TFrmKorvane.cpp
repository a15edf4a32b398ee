/*
 * The hidden main form creates its own database module, publishes it through dmDatabase and purges
 * error records. It then starts the service on the Config.ini port and shows in one label either
 * the failure or every state change that the service reports. Destruction undoes this in reverse:
 * the callback is cleared, the service stops and its workers finish before the database goes.
 */
#include "service/app/TFrmKorvane.h"

#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "service/app/TSysManage.h"
#include "service/transport/TWebSocketServer.h"
#include "store/TdmDatabase.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TFrmKorvane::TFrmKorvane(TSysManage& sysManage, QWidget* parent)
    : QWidget(parent)
    , m_sysManage(sysManage)
    , m_messageLabel(new QLabel(this))
{
    m_messageLabel->setObjectName(u"messageLabel"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_messageLabel);
    // Runs after the label exists, because a start failure and the state callback both write to
    // it.
    FormCreate();
}

TFrmKorvane::~TFrmKorvane()
{
    // The workers use the database: stop the service and let them finish before it closes.
    TWebSocketServer& server = m_sysManage.server();
    // Cleared first, so stopping cannot call ShowServiceState on a half-destroyed form.
    server.OnServiceState = nullptr;
    server.StopService();
    server.WaitForWorkers();
    // The global is dropped here; m_database itself is freed afterwards with the members.
    dmDatabase = nullptr;
}

QString TFrmKorvane::messageText() const
{
    return m_messageLabel->text();
}

void TFrmKorvane::FormCreate()
{
    m_database = std::make_unique<TdmDatabase>();
    dmDatabase = m_database.get();
    dmDatabase->ClearErrRecord(30);

    TWebSocketServer& server = m_sysManage.server();
    server.OnServiceState = [this](bool active, int port) { ShowServiceState(active, port); };
    const TIniFile ini(AppPaths::programFile(u"Config.ini"_s));
    const int port = ini.readInteger(u"ParamConfig"_s, u"Port"_s, 8889);
    TWebSocketServer::StartError error;
    if (!server.StartService(port, &error)) {
        switch (error.kind) {
        case TWebSocketServer::StartError::AddressInUse:
            m_messageLabel->setText(u"端口被占用！"_s);
            break;
        case TWebSocketServer::StartError::AccessDenied:
            m_messageLabel->setText(u"无法打开端口！"_s);
            break;
        // Any other failure shows the server's own message.
        default:
            m_messageLabel->setText(error.message);
            break;
        }
    }
}

void TFrmKorvane::ShowServiceState(bool active, int port)
{
    m_messageLabel->setText(active ? u"服务已启动，端口：%1"_s.arg(port) : u"服务已停止"_s);
}
