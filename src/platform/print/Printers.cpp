#include "platform/print/Printers.h"

#include "platform/core/TestSeams.h"

#include <QMutex>
#include <QPrinterInfo>
#include <cups/cups.h>

using namespace Qt::StringLiterals;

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

QString whyUnavailable(const QString& name)
{
    // Qt names a queue's saved option set (an instance) "queue/instance".
    const QByteArray queue = name.section(u'/', 0, 0).toUtf8();
    const QByteArray instance = name.section(u'/', 1).toUtf8();
    QMutexLocker lock(&s_mutex);
    cups_dest_t* dest =
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), instance.isEmpty() ? nullptr : instance.constData());
    if (!dest) {
        return u"打印机不存在"_s;
    }
    const auto option = [dest](const char* key) {
        return QString::fromUtf8(cupsGetOption(key, dest->num_options, dest->options));
    };
    QString why;
    if (option("printer-is-accepting-jobs").compare(u"false"_s, Qt::CaseInsensitive) == 0) {
        why = u"不接受打印任务"_s;
    } else if (option("printer-state") == u"5"_s) {
        // A stopped queue takes the job but holds it until someone enables the queue: nothing comes out.
        why = u"已停用"_s;
    }
    cupsFreeDests(1, dest);
    return why;
}

QString lastSubmitError()
{
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        return {};
    }
    const QString why = QString::fromUtf8(cupsLastErrorString());
    return why.isEmpty() ? u"打印任务被拒绝"_s : why;
}

} // namespace Printers
