#include "platform/print/Printers.h"

#include "platform/core/TestSeams.h"

#include <QMutex>
#include <QPrinterInfo>

namespace
{
// QPrinterInfo goes through the CUPS client library, which we do not trust with concurrent callers.
QMutex s_mutex;
} // namespace

namespace Printers
{

QStringList installedPrinters()
{
    if (std::optional<QStringList> replaced = TestSeams::printers()) {
        return *replaced;
    }
    QMutexLocker lock(&s_mutex);
    return QPrinterInfo::availablePrinterNames();
}

QString defaultPrinter()
{
    if (std::optional<QString> replaced = TestSeams::defaultPrinter()) {
        return *replaced;
    }
    if (TestSeams::printers()) {
        return {}; // a substituted list has no default unless one is named
    }
    QMutexLocker lock(&s_mutex);
    return QPrinterInfo::defaultPrinterName();
}

} // namespace Printers
