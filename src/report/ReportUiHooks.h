#pragma once

#include <QVariantMap>
#include <functional>

class QPrinter;
class QString;
class QWidget;
class TRMReport;

namespace Report
{

/// The windows of the report component, supplied by the reportui library (ReportUi::init()) so that the
/// engine itself needs no widgets. Unset hooks make the windows unavailable.
struct UiHooks {
    /// Shows the modal preview of the report's prepared pages. @return false with an error when it cannot open.
    std::function<bool(TRMReport& report, QWidget* parent, QString* error)> preview;
    /// Opens the modal designer on the report's template.
    std::function<bool(TRMReport& report, QWidget* parent, QString* error)> design;
    /// Runs the print dialog on @p printer. @return false when the user cancels.
    std::function<bool(QPrinter& printer, int pageCount, QWidget* parent)> printDialog;
    /// Shows the template's dialog pages before a prepare. @p values holds the controls' starting values by
    /// variable name and receives the answers. @return false when the user cancels the report.
    std::function<bool(TRMReport& report, QVariantMap& values)> dialogPages;
    /// Runs @p work, the layout of a prepare, so that the windows stay responsive; a prepare that takes longer
    /// than a moment shows its progress with a cancel (TRMReport::cancelPrepare). @return what @p work returns,
    /// with its error in @p error.
    std::function<bool(TRMReport& report, const std::function<bool(QString* error)>& work, QString* error)> prepare;
};

void setUiHooks(const UiHooks& hooks);
const UiHooks& uiHooks();

} // namespace Report
