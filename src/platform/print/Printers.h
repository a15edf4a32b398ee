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

} // namespace Printers
