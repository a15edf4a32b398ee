#pragma once

#include <QList>

class QString;
class TRMReport;

namespace Report
{

class DialogControl;

/// The dialog controls of @p report's template by page number, in band and item order.
QList<QList<DialogControl*>> dialogPages(const TRMReport& report);

/// Runs the template's dialog pages before a prepare: the controls' starting values are set as report variables,
/// then the dialog-page hook (when the ui library installed it) lets the user change them.
/// @param error receives "报表准备已取消" when the user cancels.
/// @return false when cancelled; true at once for a template without dialog controls.
bool runDialogPages(TRMReport& report, QString* error);

} // namespace Report
