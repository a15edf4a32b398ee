#include "report/ui/PageSetup.h"

#include "report/model/ReportTemplate.h"

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrinter>

namespace Report::PageSetup
{

QPageLayout layoutOf(const ReportTemplate& tmpl)
{
    const bool landscape = tmpl.orientation() == ReportTemplate::Landscape;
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
    QPrinter printer;
    printer.setPageLayout(layoutOf(reportTemplate));
    QPageSetupDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return printer.pageLayout();
}

} // namespace Report::PageSetup
