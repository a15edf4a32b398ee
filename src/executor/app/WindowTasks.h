#pragma once

#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QWidget;
class TesslingModules;
struct TaskState;

/// The windows of the report-manager and picture-upload tasks: where each is created and handed the task's
/// values. The main form shows the window modally and frees it on every path.
namespace WindowTasks
{

/// The report manager's values, in the order the window receives them.
struct CustomPrintValues {
    QString FPrintType;
    QString FLocalDir; ///< local template root + product + "/" + company
    QString FServerDir; ///< server template root + product + "\" + company (relative without a connection)
    bool FExportExcel = false;
    QString FTemplateDir; ///< local template root + product + "/报表模版"
    QString FReportFileList; ///< JSON text
};

/// @return the report manager's values for @p task.
CustomPrintValues customPrintValues(const TaskState& task);

/// Creates the report manager owned by @p owner and hands it @p values in their order. The window shows at once
/// and then runs @p connectServer, which connects the middleware module of @p modules and answers the server
/// folder (values.FServerDir once connected); it then uses that module (none without a connection).
/// @return the window, not yet shown
std::unique_ptr<QDialog> createCustomPrint(
    QWidget* owner, const CustomPrintValues& values, TesslingModules& modules, std::function<QString()> connectServer);

/// Creates the picture-upload window owned by @p owner with its parameter text @p paramText.
/// @return the window, not yet shown
std::unique_ptr<QDialog> createPictureUpload(QWidget* owner, const QString& paramText);

} // namespace WindowTasks
