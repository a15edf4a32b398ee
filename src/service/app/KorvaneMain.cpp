#include "service/app/KorvaneMain.h"

#include "platform/messages/WindowMessages.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/TApplication.h"
#include "service/app/TSysManage.h"
#include "service/app/TerminationSignals.h"
#include "service/conversion/ConversionBudget.h"
#include "service/ui/TFrmKorvane.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace KorvaneMain
{

bool IsRunning()
{
    const WinMsg::HWND hwnd = WinMsg::findWindow(TSysManage::Title());
    return hwnd != 0 && WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, 1, 0) == 2;
}

int RunMessageLoop(const TFrmKorvane& form)
{
    // quit() does nothing before exec(): a quit sent while a box of the creation steps was open would be lost.
    return form.quitRequested() ? 0 : QApplication::exec();
}

int Run(int argc, char** argv)
{
    ConversionBudget::returnLargeBlocksAtOnce();
    TApplication app(argc, argv);
    QApplication::setApplicationName(u"Korvane"_s);
    QApplication::setApplicationVersion(TFrmKorvane::GetFileVersion());
    // The window only hides; Korvane ends through Quit (or the end of the session).
    QApplication::setQuitOnLastWindowClosed(false);

    auto sysManage = std::make_unique<TSysManage>();
    SysManage = sysManage.get();
    if (IsRunning()) {
        SysManage = nullptr;
        return 0;
    }
    AppTitle::set(TSysManage::Title());
    auto form = std::make_unique<TFrmKorvane>(*sysManage);
    const TerminationSignals quitOnSignal([&form] { form->Quit(); });
    const int exitCode = RunMessageLoop(*form);

    // The service stops and its workers finish while the database is still there.
    sysManage.reset();
    SysManage = nullptr;
    form.reset();
    return exitCode;
}

} // namespace KorvaneMain
