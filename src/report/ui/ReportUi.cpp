/*
 * Registers the report engine's UI hooks. Preview and design open their forms modally and return
 * true, the print dialog offers pages 1 to the prepared count, and prepare goes through
 * PrepareProgress.
 */
#include "report/ui/ReportUi.h"

#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "report/ui/PrepareProgress.h"
#include "report/ui/TRMDesignerForm.h"
#include "report/ui/TRMPreviewForm.h"

#include <QPrintDialog>
#include <QPrinter>

namespace ReportUi
{

void init()
{
    // Starting from the current hooks keeps the values of any hooks not assigned below.
    Report::UiHooks hooks = Report::uiHooks();
    hooks.preview = [](TRMReport& report, QWidget* parent, QString* error) {
        Q_UNUSED(error);
        TRMPreviewForm form(report, parent);
        form.exec();
        return true;
    };
    hooks.design = [](TRMReport& report, QWidget* parent, QString* error) {
        Q_UNUSED(error);
        TRMDesignerForm form(report, parent);
        form.exec();
        return true;
    };
    hooks.printDialog = [](QPrinter& printer, int pageCount, QWidget* parent) {
        QPrintDialog dialog(&printer, parent);
        // At least 1, so a report with no pages still gets a valid range.
        dialog.setMinMax(1, std::max(1, pageCount));
        return dialog.exec() == QDialog::Accepted;
    };
    hooks.prepare = &Report::PrepareProgress::run;
    Report::setUiHooks(hooks);
}

} // namespace ReportUi
