/*
 * Converts between a report template's page settings (paper name, size in millimetres,
 * orientation, margins) and a QPageLayout, and runs the page-setup dialog over them. ask builds
 * the starting layout with layoutOf and hands it to PageSetupDialog; callers write a returned
 * layout back with apply.
 */
#include "report/ui/PageSetup.h"

#include "report/model/ReportTemplate.h"
#include "report/ui/PageSetupDialog.h"

#include <QPageLayout>

namespace Report::PageSetup
{

QPageLayout layoutOf(const ReportTemplate& tmpl)
{
    const bool landscape = tmpl.orientation() == ReportTemplate::Landscape;
    // FuzzyMatch lets a size close to a standard paper be taken as that paper, so the dialog can
    // preselect it in its paper list.
    return QPageLayout(
        QPageSize(
            QSizeF(tmpl.paperWidth(), tmpl.paperHeight()), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
        landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        tmpl.margins(),
        QPageLayout::Millimeter);
}

void apply(ReportTemplate& tmpl, const QPageLayout& layout)
{
    const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
    tmpl.setPaperName(layout.pageSize().name());
    tmpl.setPaperWidth(size.width());
    tmpl.setPaperHeight(size.height());
    tmpl.setOrientation(
        layout.orientation() == QPageLayout::Landscape ? ReportTemplate::Landscape : ReportTemplate::Portrait);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    tmpl.setLeftMargin(margins.left());
    tmpl.setTopMargin(margins.top());
    tmpl.setRightMargin(margins.right());
    tmpl.setBottomMargin(margins.bottom());
}

std::optional<QPageLayout> ask(const ReportTemplate& reportTemplate, QWidget* parent)
{
    // Our own dialog: a printer's page setup starts from the printer's paper and limits, not the report's.
    const QPageLayout current = layoutOf(reportTemplate);
    const std::optional<QPageLayout> chosen = PageSetupDialog::ask(current, parent);
    // This comparison only works because PageSetupDialog returns the exact starting layout when no
    // field changed; otherwise spin-box rounding would make an untouched dialog look like an edit.
    if (!chosen || *chosen == current) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace Report::PageSetup
