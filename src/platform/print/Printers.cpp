#include "platform/print/Printers.h"

#include "platform/core/TestSeams.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPrinterInfo>
#include <QSizeF>
#include <QThread>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <limits>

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

PaperFit paperFit(const QString& name, const QSizeF& sizeMm)
{
    const QByteArray queue = queueOf(name);
    QMutexLocker lock(&s_mutex);
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr);
    if (!dest) {
        return PaperFit::Taken;
    }
    const bool fileDevice =
        QByteArray(cupsGetOption("device-uri", dest->num_options, dest->options)).startsWith("file:");
    cupsFreeDests(1, dest);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* fetched = cupsGetPPD2(CUPS_HTTP_DEFAULT, queue.constData());
    if (!fetched) {
        return PaperFit::Taken; // no PPD: a raw queue passes the job on as it is
    }
    const QString ppdFile = QFile::decodeName(fetched);
    ppd_file_t* ppd = ppdOpenFile(fetched);
    QFile::remove(ppdFile);
    if (!ppd) {
        return PaperFit::Taken;
    }
    // The paper goes upright, its shorter side across the printer; sizes in points.
    const double shorter = std::min(sizeMm.width(), sizeMm.height()) * 72 / 25.4;
    const double longer = std::max(sizeMm.width(), sizeMm.height()) * 72 / 25.4;
    bool taken = false;
    for (int i = 0; i < ppd->num_sizes && !taken; ++i) {
        const ppd_size_t& size = ppd->sizes[i];
        taken = std::abs(std::min(size.width, size.length) - shorter) < 2
            && std::abs(std::max(size.width, size.length) - longer) < 2;
    }
    // Custom sizes stop at the driver's largest width and length (a roll printer's width, an office printer's
    // Legal), and at its smallest; a driver may give the largest only as the media's (MaxMediaWidth).
    if (!taken && ppd->variable_sizes) {
        constexpr double Slack = 1; // points: sizes pass through millimetres with a decimal or two
        const auto largest = [ppd](int side, const char* keyword) {
            if (ppd->custom_max[side] > 0) {
                return double(ppd->custom_max[side]);
            }
            ppd_attr_t* attr = ppdFindAttr(ppd, keyword, nullptr);
            bool ok = false;
            const double value = attr && attr->value ? QByteArray(attr->value).toDouble(&ok) : 0;
            return ok && value > 0 ? value : std::numeric_limits<double>::max();
        };
        taken = shorter >= ppd->custom_min[0] - Slack && shorter <= largest(0, "MaxMediaWidth") + Slack
            && longer >= ppd->custom_min[1] - Slack && longer <= largest(1, "MaxMediaHeight") + Slack;
    }
    // A driver with custom sizes tells the printer's limits; one without only knows its own list.
    const PaperFit fit = taken                                 ? PaperFit::Taken
        : !ppd->variable_sizes && !fileDevice && readsPdf(ppd) ? PaperFit::FinishedPdf
                                                               : PaperFit::Refused;
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return fit;
}

QString submitFinishedPdf(const QString& name, const QString& pdf, const QString& title, int copies, int* job)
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
    const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), jobTitle.constData(), count, options);
    cupsFreeOptions(count, options);
    const auto refusal = [] {
        const QString why = QString::fromUtf8(cupsLastErrorString());
        return why.isEmpty() ? u"打印任务被拒绝"_s : why;
    };
    if (id == 0) {
        return refusal();
    }
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), id, jobTitle.constData(), "application/vnd.cups-pdf", 1)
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
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), id, 0);
        return written ? refusal() : file.errorString();
    }
    if (job) {
        *job = id;
    }
    return {};
}

int newestJob(const QString& name, const QString& title)
{
    const QByteArray queue = queueOf(name);
    const QByteArray wanted = title.toUtf8();
    QMutexLocker lock(&s_mutex);
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.constData(), 1, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > newest && jobs[i].title && wanted == jobs[i].title) {
            newest = jobs[i].id;
        }
    }
    cupsFreeJobs(count, jobs);
    return newest;
}

QString followJob(int job, int waitMs)
{
    if (job <= 0) {
        return {};
    }
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(job);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        QString why;
        {
            QMutexLocker lock(&s_mutex);
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
            static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
            ippAddStrings(request,
                IPP_TAG_OPERATION,
                IPP_TAG_KEYWORD,
                "requested-attributes",
                int(std::size(wanted)),
                nullptr,
                wanted);
            ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
            if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
                ippDelete(response);
                return {}; // gone from the history, or CUPS cannot be asked: nothing known against the job
            }
            state = ipp_jstate_t(ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
            why = QString::fromUtf8(
                ippGetString(ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT), 0, nullptr))
                      .trimmed();
            if (why.isEmpty()) {
                QStringList reasons;
                ipp_attribute_t* attribute = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
                for (int i = 0; i < ippGetCount(attribute); ++i) {
                    reasons << QString::fromUtf8(ippGetString(attribute, i, nullptr));
                }
                why = reasons.join(u", "_s);
            }
            ippDelete(response);
        }
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
            return why.isEmpty() ? QString::fromUtf8(ippEnumString("job-state", int(state))) : why;
        }
        if (state == IPP_JSTATE_COMPLETED || clock.elapsed() >= waitMs) {
            return {};
        }
        QThread::msleep(100);
    }
}

} // namespace Printers
