/*
 * Builds the report manager and picture-upload windows. customPrintValues derives the folders from
 * the task's roots, product and company. createCustomPrint gives them and the report module to
 * TFrmPrint, with a connector the window calls to get the middleware module and the server folder.
 * Both creators return the window unshown and owned by the caller.
 */
#include "executor/app/WindowTasks.h"

#include "executor/app/TesslingModules.h"
#include "executor/manager/TFrmPrint.h"
#include "executor/print/TDMPrint.h"
#include "executor/task/TaskState.h"
#include "platform/ui/EPlatformError.h"
#include "upload/TFrmUploadPicture.h"

#include <QDialog>

using namespace Qt::StringLiterals;

namespace WindowTasks
{

CustomPrintValues customPrintValues(const TaskState& task)
{
    CustomPrintValues values;
    values.FPrintType = task.FPrintType;
    // The local folder uses "/" and the server folder "\"; with an empty server root the server
    // folder is relative, as "P\C".
    values.FLocalDir = task.FLocalReportRoot + task.FProductName + u'/' + task.FTotalCompany;
    values.FServerDir = task.FServerReportRoot + task.FProductName + u'\\' + task.FTotalCompany;
    values.FExportExcel = task.FExportExcel;
    values.FTemplateDir = task.FLocalReportRoot + task.FProductName + u"/报表模版"_s;
    values.FReportFileList = task.FReportFileList;
    return values;
}

std::unique_ptr<QDialog> createCustomPrint(
    QWidget* owner, const CustomPrintValues& values, TesslingModules& modules, std::function<QString()> connectServer)
{
    TDMPrint* module = modules.reportModule();
    if (!module) {
        // Without the report module no manager window can be built, and the exception goes to the
        // caller.
        throw EPlatformError(u"报表模块不存在"_s);
    }
    const TFrmPrint::Settings settings {values.FExportExcel,
        values.FLocalDir,
        values.FServerDir,
        values.FPrintType,
        values.FTemplateDir,
        values.FReportFileList};
    // A server that stalls costs the connection's time limits: the window waits for it on the screen.
    TFrmPrint::ServerConnector connect = [&modules, connectServer = std::move(connectServer)] {
        const QString serverDir = connectServer();
        return TFrmPrint::ServerLink {modules.server(), serverDir};
    };
    return std::make_unique<TFrmPrint>(*module, settings, std::move(connect), owner);
}

std::unique_ptr<QDialog> createPictureUpload(QWidget* owner, const QString& paramText)
{
    auto window = std::make_unique<TFrmUploadPicture>(owner);
    window->ParamText = paramText;
    return window;
}

} // namespace WindowTasks
