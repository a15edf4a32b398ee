#include "platform/print/Printers.h"

#include "platform/core/TestSeams.h"

#include <QFile>
#include <QMutex>
#include <QPrinterInfo>
#include <QSizeF>
#include <cups/cups.h>
#include <cups/ppd.h>

using namespace Qt::StringLiterals;

namespace
{
// QPrinterInfo goes through the CUPS client library, which we do not trust with concurrent callers.
QMutex s_mutex;

/// Qt names a queue's saved option set (an instance) "queue/instance".
QByteArray queueOf(const QString& name)
{
    return name.section(u'/', 0, 0).toUtf8();
}

// The PPD interface is what Qt's own printing uses; CUPS keeps it while queues have PPDs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

/// True when one of @p ppd's filters ("cupsFilter" or "cupsFilter2") hands PDF finished for the printer
/// ("application/vnd.cups-pdf") to the device without a program ("-"): the printer reads PDF itself.
bool readsPdf(ppd_file_t* ppd)
{
    const auto passes = [](const char* filter) {
        const QList<QByteArray> words = QByteArray(filter).simplified().split(' ');
        return words.size() >= 3 && words.constFirst() == "application/vnd.cups-pdf" && words.constLast() == "-";
    };
    for (int i = 0; i < ppd->num_filters; ++i) {
        if (passes(ppd->filters[i])) {
            return true;
        }
    }
    for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsFilter2", nullptr); attr;
         attr = ppdFindNextAttr(ppd, "cupsFilter2", nullptr)) {
        if (attr->value && passes(attr->value)) {
            return true;
        }
    }
    return false;
}

#pragma GCC diagnostic pop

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
    const QByteArray queue = queueOf(name);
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

bool needsFinishedPdf(const QString& name, const QSizeF& sizeMm)
{
    const QByteArray queue = queueOf(name);
    QMutexLocker lock(&s_mutex);
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr);
    if (!dest) {
        return false;
    }
    const bool fileDevice =
        QByteArray(cupsGetOption("device-uri", dest->num_options, dest->options)).startsWith("file:");
    cupsFreeDests(1, dest);
    if (fileDevice) {
        return false;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* fetched = cupsGetPPD2(CUPS_HTTP_DEFAULT, queue.constData());
    if (!fetched) {
        return false; // no PPD: CUPS takes the paper from the job (IPP Everywhere, raw queues)
    }
    const QString ppdFile = QFile::decodeName(fetched);
    ppd_file_t* ppd = ppdOpenFile(fetched);
    QFile::remove(ppdFile);
    if (!ppd) {
        return false;
    }
    bool listed = ppd->variable_sizes != 0;
    const double shorter = std::min(sizeMm.width(), sizeMm.height()) * 72 / 25.4;
    const double longer = std::max(sizeMm.width(), sizeMm.height()) * 72 / 25.4;
    for (int i = 0; i < ppd->num_sizes && !listed; ++i) {
        const ppd_size_t& size = ppd->sizes[i];
        listed = std::abs(std::min(size.width, size.length) - shorter) < 2
            && std::abs(std::max(size.width, size.length) - longer) < 2;
    }
    const bool finished = !listed && readsPdf(ppd);
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return finished;
}

QString submitFinishedPdf(const QString& name, const QString& pdf, const QString& title, int copies)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly)) {
        return file.errorString();
    }
    const QByteArray queue = queueOf(name);
    const QByteArray jobTitle = title.toUtf8();
    QMutexLocker lock(&s_mutex);
    cups_option_t* options = nullptr;
    int count = 0;
    if (copies > 1) {
        count = cupsAddOption("copies", QByteArray::number(copies).constData(), count, &options);
    }
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), jobTitle.constData(), count, options);
    cupsFreeOptions(count, options);
    const auto refusal = [] {
        const QString why = QString::fromUtf8(cupsLastErrorString());
        return why.isEmpty() ? u"打印任务被拒绝"_s : why;
    };
    if (job == 0) {
        return refusal();
    }
    if (cupsStartDocument(
            CUPS_HTTP_DEFAULT, queue.constData(), job, jobTitle.constData(), "application/vnd.cups-pdf", 1)
        != HTTP_STATUS_CONTINUE) {
        return refusal();
    }
    bool written = true;
    while (written && !file.atEnd()) {
        const QByteArray chunk = file.read(64 * 1024);
        written = !chunk.isEmpty()
            && cupsWriteRequestData(CUPS_HTTP_DEFAULT, chunk.constData(), size_t(chunk.size())) == HTTP_STATUS_CONTINUE;
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE || !written) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
        return written ? refusal() : file.errorString();
    }
    return {};
}

} // namespace Printers
