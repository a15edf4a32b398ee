#include "service/conversion/WorkerNotifier.h"

#include "platform/core/AppPaths.h"
#include "platform/ui/MessageBox.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

void WorkerNotifier::jsonConversionFailed(const QString& reason)
{
    if (QFileInfo::exists(AppPaths::programFile(u"ChangeJsonResult.ini"_s))) {
        show(u"TWebSocketServer.cdsLoadJsonData数据集转换失败："_s + reason);
    }
}

void WorkerNotifier::reportFileListInvalid(const QString& reason)
{
    show(u"reportFileList参数错误:"_s + reason);
}

void WorkerNotifier::show(const QString& text)
{
    // ShowMessage hands the box to the GUI thread and waits for it to close.
    ShowMessage(text);
}
