#pragma once

#include <QString>
#include <QStringList>

/// The installed printers, from CUPS through Qt. Thread-safe (the service asks from worker threads).
///
/// Test seam (inert unless set): env KORVANE_PRINTERS="A|B|C" replaces the installed list (an empty value means
/// no printers) and env KORVANE_DEFAULT_PRINTER replaces the default printer.
namespace Printers
{

/// @return the printer names in the system's order; empty when none is installed or CUPS is not running.
QStringList installedPrinters();

/// @return the default printer's name; empty when there is none.
QString defaultPrinter();

/// Asks CUPS whether the queue @p name takes jobs now.
/// @return why it does not ("打印机不存在", "不接受打印任务", "已停用"), or an empty text when it does.
QString whyUnavailable(const QString& name);

/// The outcome of the last job submitted to CUPS on the calling thread (Qt's printer submits when painting ends
/// and drops a refusal): call right after painting on the thread that printed.
/// @return CUPS's reason when that submission was refused, or an empty text.
QString lastSubmitError();

} // namespace Printers
