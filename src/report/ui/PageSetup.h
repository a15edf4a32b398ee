#pragma once

#include <optional>

class QPageLayout;
class QWidget;

namespace Report
{

class ReportTemplate;

/// The template's page setup as a QPageLayout, for the page-setup dialogs of the preview and the designer.
namespace PageSetup
{

/// The template's paper, orientation and margins.
QPageLayout layoutOf(const ReportTemplate& reportTemplate);
/// Puts the paper, orientation and margins of @p layout into the template.
void apply(ReportTemplate& reportTemplate, const QPageLayout& layout);
/// Runs the page-setup dialog on the template's page setup.
/// @return the chosen layout; empty when cancelled or accepted without a change.
std::optional<QPageLayout> ask(const ReportTemplate& reportTemplate, QWidget* parent);

} // namespace PageSetup
} // namespace Report
