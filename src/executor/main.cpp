#include "executor/app/TFrmReportPrint.h"
#include "executor/print/TDMPrint.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/TApplication.h"
#include "report/ui/ReportUi.h"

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
    auto form = std::make_unique<TFrmReportPrint>(arguments);
    // Closed: WM_PRINTCLOSE came while a start-up box ran its own loop; exec() would forget that exit.
    if (form->state() == TFrmReportPrint::State::EndingAtOnce || form->state() == TFrmReportPrint::State::Closed) {
        return 0;
    }
    auto reportModule = std::make_unique<TDMPrint>();
    form->startMessageLoop();
    const int code = TApplication::exec();
    form.reset();
    return code;
}
