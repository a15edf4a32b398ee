#include "service/app/KorvaneMain.h"

#include "platform/messages/WindowMessages.h"
#include "platform/process/TerminationSignals.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/TApplication.h"
#include "readers/idcard/TQxIDCard.h"
#include "service/app/DisplayLossWatch.h"
#include "service/app/TSysManage.h"
#include "service/conversion/ConversionBudget.h"
#include "service/tasks/TReportManage.h"
#include "service/ui/TFrmKorvane.h"

#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace KorvaneMain
{

bool IsRunning()
{
    const WinMsg::HWND hwnd = WinMsg::findWindow(TSysManage::Title());
    return hwnd != 0 && WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, 1, 0) == 2;
}

void ShowRunningWhenNoTray()
{
    // Without a tray the user has no other way to reach the running Korvane's window.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    if (const WinMsg::HWND hwnd = WinMsg::findWindow(TSysManage::Title())) {
        WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, 3, 0);
    }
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
    QtTranslations::install(app);
    QApplication::setApplicationName(u"Korvane"_s);
    QApplication::setApplicationVersion(TFrmKorvane::GetFileVersion());
    // The window only hides; Korvane ends through Quit (or the end of the session).
    QApplication::setQuitOnLastWindowClosed(false);

    // The identity-card reader reads its family from Config.ini once, before the modules start.
    TQxIDCard::GetIDCard();
    auto sysManage = std::make_unique<TSysManage>();
    if (IsRunning()) {
        ShowRunningWhenNoTray();
        return 0;
    }
    AppTitle::set(TSysManage::Title());
    auto form = std::make_unique<TFrmKorvane>(*sysManage);
    const TerminationSignals quitOnSignal({SIGTERM, SIGINT, SIGHUP}, [&form] { form->Quit(); });
    const DisplayLossWatch endOnDisplayLoss([&form, &sysManage] {
        // No loop can run without the display: the window entries go and Korvane ends as after a quit.
        form.reset();
        if (sysManage) {
            sysManage->reportManage().FreeTasks();
        }
        std::fflush(nullptr);
        std::_Exit(0);
    });
    const int exitCode = RunMessageLoop(*form);

    // The service stops and its workers finish while the database is still there.
    sysManage.reset();
    form.reset();
    return exitCode;
}

} // namespace KorvaneMain
