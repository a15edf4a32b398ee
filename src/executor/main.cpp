#include "executor/app/TFrmReportPrint.h"
#include "executor/app/TesslingModules.h"
#include "platform/process/TerminationSignals.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/TApplication.h"
#include "report/ui/ReportUi.h"

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QtTranslations::install(app);
    TApplication::setQuitOnLastWindowClosed(false);
    AppTitle::set(u"打印助手"_s);
    ReportUi::init();

    QStringList arguments = TApplication::arguments();
    arguments.removeFirst();
    // The modules outlive the form that uses them; the form frees the middleware module and the database when
    // it is destroyed, the report module goes with the owner.
    TesslingModules modules;
    auto form = std::make_unique<TFrmReportPrint>(arguments, modules);
    // Closed: WM_PRINTCLOSE came while a start-up box ran its own loop; exec() would forget that exit.
    if (form->state() == TFrmReportPrint::State::EndingAtOnce || form->state() == TFrmReportPrint::State::Closed) {
        return 0;
    }
    modules.CreateReportModule();
    // The end of the desktop session ends Tessling as if its main form closed: the caller hears of it.
    const TerminationSignals endOnSignal({SIGTERM, SIGHUP, SIGINT}, [&form] { form->closeAsEnded(); });
    form->startMessageLoop();
    const int code = TApplication::exec();
    form.reset();
    return code;
}
