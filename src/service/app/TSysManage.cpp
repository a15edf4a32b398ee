#include "service/app/TSysManage.h"

#include "middleware/client/TdmQBServer.h"
#include "service/tasks/TReportManage.h"
#include "service/transport/TWebSocketServer.h"

TSysManage::TSysManage()
    : m_reportManage(std::make_unique<TReportManage>())
    , m_server(std::make_unique<TWebSocketServer>())
{
    ::reportManage = m_reportManage.get();
    m_server->setTargetWnd(m_reportManage->handle());
    m_qbServer = std::make_unique<TdmQBServer>();
    dmQBServer = m_qbServer.get();
}

TSysManage::~TSysManage()
{
    m_server->StopService();
    m_server.reset();
    m_reportManage->FreeTasks();
    ::reportManage = nullptr;
    m_reportManage.reset();
    dmQBServer = nullptr;
    m_qbServer.reset();
}
