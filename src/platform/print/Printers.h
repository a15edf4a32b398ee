#pragma once

#include <QString>
#include <QStringList>

class QSizeF;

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

/// How a queue takes a paper, by its driver (PPD; for a driverless queue the PPD that CUPS made from what the
/// printer offers).
enum class PaperFit {
    Taken, ///< a size the driver lists, within its custom sizes, or a queue without a driver (raw)
    FinishedPdf, ///< only as a finished PDF (submitFinishedPdf): the printer reads PDF itself, but its driver
                 ///< lists neither the paper nor custom sizes, on a device other than a file (CUPS writes a
                 ///< file device's output only through the driver)
    Refused, ///< the queue would print it on other paper, or its printer would cancel the job
};

/// Asks CUPS how the queue @p name takes paper of @p sizeMm (millimetres, either way round; sent upright).
/// @return Taken as well when the queue or its driver cannot be read (whyUnavailable tells of a missing queue)
PaperFit paperFit(const QString& name, const QSizeF& sizeMm);

/// Hands the PDF file @p pdf to the queue @p name as a finished document, which CUPS passes to the printer
/// unchanged, paper size included; @p title names the job, @p copies is the number of copies.
/// @param job receives the job's ID when it was spooled
/// @return CUPS's reason when the job was refused, or an empty text when it was spooled
QString submitFinishedPdf(
    const QString& name, const QString& pdf, const QString& title, int copies, int* job = nullptr);

/// @return the ID of the newest job titled @p title that this user sent to the queue @p name, 0 when there is
///         none (Qt's printer does not tell the ID of the job it submits)
int newestJob(const QString& name, const QString& title);

/// Follows the job @p job until it is completed, cancelled or aborted, for at most
/// @p waitMs milliseconds (a job still waiting or printing then is left to CUPS).
/// @return CUPS's reason when CUPS cancelled or aborted the job (the backend's last message, else the job's
///         state reasons), or an empty text
QString followJob(int job, int waitMs);

} // namespace Printers
