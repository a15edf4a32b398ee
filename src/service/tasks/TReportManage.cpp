/*
 * Turns task requests into stored print tasks and checks report templates locally or on the
 * server. A worker calls SubmitTask. Either AddTask runs on the worker's own thread, or the
 * TReportData address is registered by a PendingTask guard and sent to the task window, whose
 * handler (onMessage) reads only addresses found in that set. AddTask builds a parcel, has the
 * database store it and starts Tessling with the returned task ID. The static checks build folder
 * and file names from the product, company, print type and range, rejecting name parts that
 * TemplateLocations refuses.
 */
#include "service/tasks/TReportManage.h"

#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "platform/messages/TMessageWindow.h"
#include "platform/process/ProcessStart.h"
#include "store/TReportData.h"
#include "store/TdmDatabase.h"
#include "store/TemplateLocations.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>

using namespace Qt::StringLiterals;

namespace
{

const QString kErrTypeAddTask = u"TReportManage.AddTask"_s;

QMutex pendingMutex;
// One entry per address: guards for the same address share it, and it goes when the first of them
// ends.
QSet<const TReportData*> pendingTasks; // guarded by pendingMutex

bool isPending(const TReportData* data)
{
    QMutexLocker lock(&pendingMutex);
    return pendingTasks.contains(data);
}

// withFile false checks only the two folder names, for folder lookups; true also checks PrintType
// and UseRange, which make up the file name.
bool safeParts(const TReportData& data, bool withFile)
{
    using TemplateLocations::isSafePart;
    return isSafePart(data.ProductName) && isSafePart(data.TotalCompany)
        && (!withFile || (isSafePart(data.PrintType) && isSafePart(data.UseRange)));
}

QString templateFileName(const TReportData& data)
{
    return TemplateLocations::templateFileName(data.PrintType, data.UseRange);
}

QString localCompanyDir(const TReportData& data)
{
    return TemplateLocations::localCompanyFolder(
        TemplateLocations::localReportRoot(), data.ProductName, data.TotalCompany);
}

// root starts empty, so GetServerReportDir reads the server setting again on every call.
QString serverCompanyDir(const ServiceModules& modules, const TReportData& data)
{
    QString root;
    TReportManage::GetServerReportDir(modules, data, root);
    return TemplateLocations::serverCompanyFolder(root, data.ProductName, data.TotalCompany);
}

// Takes the unused ServiceModules only to fit the lookup signature checkTemplateFile expects; a
// rejected name part never reaches the file system.
bool localFileExists(const ServiceModules&, const TReportData& data)
{
    return safeParts(data, true) && QFileInfo(localCompanyDir(data) + templateFileName(data)).isFile();
}

bool serverFileExists(const ServiceModules& modules, const TReportData& data)
{
    return safeParts(data, true) && modules.qbServer
        && modules.qbServer->RemoteFileExists(serverCompanyDir(modules, data) + templateFileName(data));
}

// The existence checks of the page: both names required, then the template file looked up.
bool checkTemplateFile(const ServiceModules& modules,
    const TReportData& taskData,
    QString& msg,
    bool (*exists)(const ServiceModules&, const TReportData&),
    const QString& missingPrefix)
{
    msg.clear();
    // PrintType is tested before UseRange, so when both are empty the reply names printType only.
    if (taskData.PrintType.isEmpty()) {
        msg = u"参数[printType]不能为空！"_s;
        return false;
    }
    if (taskData.UseRange.isEmpty()) {
        msg = u"参数[useRange]不能为空！"_s;
        return false;
    }
    if (exists(modules, taskData)) {
        return true;
    }
    // The prefix is all that differs between the local and server replies, e.g. "文件[" or "服务端文件["
    // before the template name.
    msg = missingPrefix + templateFileName(taskData) + u"]不存在！"_s;
    return false;
}

} // namespace

TReportManage::PendingTask::PendingTask(const TReportData* data)
    : m_data(data)
{
    // Registered before the message is sent, so isPending on the main thread sees it while the
    // sender waits for the answer.
    QMutexLocker lock(&pendingMutex);
    pendingTasks.insert(data);
}

TReportManage::PendingTask::~PendingTask()
{
    QMutexLocker lock(&pendingMutex);
    pendingTasks.remove(m_data);
}

TReportManage::TReportManage()
    : m_window(std::make_unique<TMessageWindow>())
{
    // The handler captures this; the window belongs to m_window, so it goes with this object or
    // earlier through FreeTasks.
    m_window->setMessageHandler([this](WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam) {
        return onMessage(msg, wParam, lParam);
    });
}

// Defined here, where TMessageWindow is complete, as the unique_ptr deleter requires.
TReportManage::~TReportManage() = default;

WinMsg::HWND TReportManage::handle() const
{
    return m_window ? m_window->handle() : 0;
}

void TReportManage::FreeTasks()
{
    // handle() answers 0 from now on, and AddTask would pass that 0 into the parcel and Tessling's
    // arguments.
    m_window.reset();
}

WinMsg::LRESULT TReportManage::onMessage(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam)
{
    if (msg != WinMsg::WM_QXPRINT || wParam != 6) {
        return 0;
    }
    const auto* data = reinterpret_cast<const TReportData*>(lParam);
    // Only an address that a live PendingTask registered is dereferenced, so any other LParam
    // answers 0 unread.
    if (!isPending(data)) {
        return 0;
    }
    return AddTask(*data);
}

WinMsg::LRESULT TReportManage::SubmitTask(TReportManage* owner, WinMsg::HWND hwnd, const TReportData& data)
{
    // The task window lives until the service's workers are done, so it cannot go while this runs.
    if (owner && owner->handle() == hwnd) {
        // Same window: no message round trip, so no PendingTask is needed.
        return owner->AddTask(data);
    }
    // The guard lives until sendMessage returns, which covers the handler's read of data.
    const PendingTask pending(&data);
    return WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, 6, reinterpret_cast<WinMsg::LPARAM>(&data));
}

void TReportManage::BuildParcel(const TReportData& data, WinMsg::HWND handle, TQBParcel& parcel)
{
    // Cleared first, so a reused parcel carries nothing from an earlier task.
    parcel.clear();
    parcel.putInteger(u"Handle"_s, handle);
    parcel.putInteger(u"ReportOperator"_s, data.ReportOperator);
    parcel.putText(u"ProductName"_s, data.ProductName);
    parcel.putText(u"TotalCompany"_s, data.TotalCompany);
    parcel.putText(u"Operator"_s, data.Operator);
    parcel.putText(u"PrintType"_s, data.PrintType);
    parcel.putText(u"UseRange"_s, data.UseRange);
    parcel.putInteger(u"PrintNumber"_s, data.PrintNumber);
    parcel.putText(u"Printer"_s, data.Printer);
    parcel.putText(u"ReportSetPrinter"_s, data.ReportSetPrinter);
    parcel.putText(u"ReportFileList"_s, data.ReportFileList);
    parcel.putText(u"PictureUploadParams"_s, data.PictureUploadParams);
    // Only data sets with records are added, under "Dataset" plus their number; e.g. only the
    // third filled gives a single "Dataset3".
    for (int i = 1; i <= 10; ++i) {
        const TClientDataSet* dataSet = data.dataSet(i);
        if (dataSet->recordCount() > 0) {
            parcel.putDataSetRef(u"Dataset"_s + QString::number(i), *dataSet);
        }
    }
    if (data.PrintTypeList.recordCount() > 0) {
        parcel.putDataSetRef(u"PrintTypeList"_s, data.PrintTypeList);
    }
    parcel.putBoolean(u"ExportExcel"_s, data.ExportExcel);
}

/// Stores the task and starts Tessling for it; runs on the main thread as the task window's handler, or on a
/// worker of the service (SubmitTask). The database module stores one task at a time.
int TReportManage::AddTask(const TReportData& data)
{
    // No database set: nothing is stored or started, and no error record can be written.
    if (!m_database) {
        return 0;
    }
    // Not stored: nothing is started and the page hears "调用异常"; the reason goes to the error log.
    const QString notStored = u"保存报表数据失败"_s;
    int taskId = 0;
    try {
        TQBParcel parcel;
        BuildParcel(data, handle(), parcel);
        taskId = m_database->AddPrintTask(parcel);
    } catch (const EPlatformError& e) {
        m_database->WriteErrRecord({}, {}, {}, kErrTypeAddTask, notStored + u"："_s + e.message());
        return 0;
    } catch (const std::exception& e) {
        m_database->WriteErrRecord({}, {}, {}, kErrTypeAddTask, notStored + u"："_s + QString::fromUtf8(e.what()));
        return 0;
    }
    // A taskId of 0 counts as not stored, like an exception above: error record, 0 returned.
    if (taskId == 0) {
        m_database->WriteErrRecord({}, {}, {}, kErrTypeAddTask, notStored);
        return 0;
    }
    // The arguments are the window handle as text, "0" and the task ID, e.g. task 17 gives
    // "<handle> 0 17".
    const QStringList arguments {WinMsg::handleToString(handle()), u"0"_s, QString::number(taskId)};
    const int result = ProcessStart::StartProgram(AppPaths::programFile(u"Tessling"_s), arguments);
    // A result of 32 or less is a failed start and is recorded with its text but still returned;
    // e.g. 2 is logged with "指定的文件没有找到" and 2 goes back.
    if (result <= 32) {
        m_database->WriteErrRecord({},
            {},
            {},
            kErrTypeAddTask,
            u"iResult："_s + QString::number(result) + u" | sResult："_s + StartErrorText(result));
    }
    return result;
}

QString TReportManage::StartErrorText(int result)
{
    // Only the listed results have their own text; any other, 0 included, gives "未知异常".
    switch (result) {
    case 2:
        return u"指定的文件没有找到"_s;
    case 3:
        return u"指定的地址没有找到"_s;
    case 5:
        return u"无权访问该文件"_s;
    case 8:
        return u"内存不够，无法完成响应"_s;
    case 11:
        return u"EXE文件是一个无效的PE文件格式，或者EXE文件损坏了"_s;
    case 26:
        return u"共享越界异常"_s;
    case 27:
        return u"文件关联无效"_s;
    case 28:
        return u"DDE事务无法完成响应，因为请求超时"_s;
    case 29:
        return u"DDE事务失败"_s;
    case 30:
        return u"DDE事物无法完成相应，因为DDE事物正在被处理"_s;
    case 31:
        return u"没有关联程序"_s;
    case 32:
        return u"指定的DLL文件没找到"_s;
    default:
        return u"未知异常"_s;
    }
}

void TReportManage::GetServerReportDir(const ServiceModules& modules, const TReportData& taskData, QString& dir)
{
    // A non-empty dir is kept as given, so a caller can pass a folder it already has and skip the
    // server query.
    if (!dir.isEmpty()) {
        return;
    }
    QString error;
    dir = TemplateLocations::readServerReportDir(modules.qbServer, &error);
    // The error is logged only with a database module present; dir keeps what readServerReportDir
    // returned either way.
    if (!error.isEmpty() && modules.database) {
        modules.database->WriteErrRecord(taskData.ProductName,
            taskData.TotalCompany,
            taskData.Operator,
            u"设置"_s,
            u"获取服务端报表保存目录报错："_s + error);
    }
}

bool TReportManage::CheckUploadReport(const TReportData& taskData, QString& msg)
{
    msg.clear();
    // With both PrintType and UseRange set, the template file is checked; otherwise the company
    // folder is, e.g. PrintType set but UseRange empty.
    if (!taskData.PrintType.isEmpty() && !taskData.UseRange.isEmpty()) {
        if (localFileExists({}, taskData)) {
            return true;
        }
        msg = u"文件["_s + templateFileName(taskData) + u"]不存在，无法上传！"_s;
        return false;
    }
    // Only the product and company names must pass here, since no file name is built.
    if (safeParts(taskData, false) && QFileInfo(localCompanyDir(taskData)).isDir()) {
        return true;
    }
    msg = u"文件夹["_s + taskData.TotalCompany + u"]不存在，无法上传！"_s;
    return false;
}

bool TReportManage::CheckDownReport(const ServiceModules& modules, const TReportData& taskData, QString& msg)
{
    msg.clear();
    // Same choice as CheckUploadReport, looked up through the server module; without that module
    // the folder counts as missing.
    if (!taskData.PrintType.isEmpty() && !taskData.UseRange.isEmpty()) {
        if (serverFileExists(modules, taskData)) {
            return true;
        }
        msg = u"服务端文件["_s + templateFileName(taskData) + u"]不存在，无法下载！"_s;
        return false;
    }
    if (safeParts(taskData, false) && modules.qbServer
        && modules.qbServer->RemoteDirectoryExists(serverCompanyDir(modules, taskData))) {
        return true;
    }
    msg = u"服务端文件夹["_s + taskData.TotalCompany + u"]不存在，无法下载！"_s;
    return false;
}

bool TReportManage::ExistsReportFile(const TReportData& taskData, QString& msg)
{
    return checkTemplateFile({}, taskData, msg, localFileExists, u"文件["_s);
}

bool TReportManage::ExistsServerReportFile(const ServiceModules& modules, const TReportData& taskData, QString& msg)
{
    return checkTemplateFile(modules, taskData, msg, serverFileExists, u"服务端文件["_s);
}
