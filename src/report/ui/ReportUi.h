#pragma once

/// The report component's windows (preview, print dialog, designer).
namespace ReportUi
{

/// Installs the windows into the report engine (Report::setUiHooks). Idempotent; needs a QApplication.
void init();

} // namespace ReportUi
