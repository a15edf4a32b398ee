#include "platform/print/Printers.h"

#include <QMutex>
#include <QPrinterInfo>

namespace {
// QPrinterInfo goes through the CUPS client library, which we do not trust with concurrent callers.
QMutex s_mutex;
} // namespace

namespace Printers {

QStringList installedPrinters()
{
    if (qEnvironmentVariableIsSet("KORVANE_PRINTERS")) {
        return qEnvironmentVariable("KORVANE_PRINTERS").split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }
    QMutexLocker lock(&s_mutex);
    return QPrinterInfo::availablePrinterNames();
}

QString defaultPrinter()
{
    if (qEnvironmentVariableIsSet("KORVANE_DEFAULT_PRINTER")) {
        return qEnvironmentVariable("KORVANE_DEFAULT_PRINTER");
    }
    if (qEnvironmentVariableIsSet("KORVANE_PRINTERS")) {
        return {}; // a substituted list has no default unless one is named
    }
    QMutexLocker lock(&s_mutex);
    return QPrinterInfo::defaultPrinterName();
}

} // namespace Printers
