#pragma once

#include <functional>

class QString;
class TRMReport;

namespace Report
{

/// Runs a prepare's layout on a worker thread. A prepare that ends within a moment returns as if it had run on the
/// GUI thread (no events are handled meanwhile); a longer one goes on behind a modal progress dialog ("正在准备
/// 报表…", objectName prepareProgressDialog) while the GUI thread handles events, and its cancel stops the
/// prepare. Installed as the prepare hook by ReportUi::init().
namespace PrepareProgress
{

/// How long a prepare runs before its progress shows, in milliseconds.
constexpr int ShowAfterMs = 400;

/// Runs @p work on a worker thread and waits for it as described above; without a QApplication (or off the GUI
/// thread) runs it directly.
/// @param error receives @p work's error ("报表准备已取消" after a cancel).
/// @return what @p work returned.
bool run(TRMReport& report, const std::function<bool(QString* error)>& work, QString* error);

} // namespace PrepareProgress
} // namespace Report
