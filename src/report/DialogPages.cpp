#include "report/DialogPages.h"

#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "report/items/DialogControl.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"

#include <map>

using namespace Qt::StringLiterals;

namespace Report
{

QList<QList<DialogControl*>> dialogPages(const TRMReport& report)
{
    std::map<int, QList<DialogControl*>> pages;
    for (const Band* band : report.reportTemplate()->bands()) {
        for (Item* item : band->items()) {
            if (auto* control = qobject_cast<DialogControl*>(item)) {
                pages[control->page()].append(control);
            }
        }
    }
    QList<QList<DialogControl*>> list;
    for (auto& [number, controls] : pages) {
        list.append(controls);
    }
    return list;
}

/**
 * Sets the starting values of the template's dialog controls as report variables, then lets the dialog-page hook
 * show the pages and take the user's answers.
 * @param report the report about to be prepared
 * @param error receives "报表准备已取消" when the user cancels a page
 * @return false when cancelled
 */
bool runDialogPages(TRMReport& report, QString* error)
{
    const QList<QList<DialogControl*>> pages = dialogPages(report);
    if (pages.isEmpty()) {
        return true;
    }
    QVariantMap values;
    for (const QList<DialogControl*>& controls : pages) {
        for (const DialogControl* control : controls) {
            if (!control->variableName().isEmpty()) {
                values.insert(control->variableName(), control->startValue());
            }
        }
    }
    const auto& hook = uiHooks().dialogPages;
    if (hook && !hook(report, values)) {
        if (error) {
            *error = u"报表准备已取消"_s;
        }
        return false;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        report.setVariable(it.key(), it.value());
    }
    return true;
}

} // namespace Report
