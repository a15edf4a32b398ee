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

/// Asks CUPS whether the queue @p name would print a page of @p sizeMm (millimetres, either way round) on its
/// default paper instead, although the printer takes the finished page as it is: a driver (PPD) whose printer
/// reads PDF itself but lists neither that paper nor custom sizes (the generic PDF printer), on a device
/// other than a file (CUPS writes a file device's output only through a filter).
/// @return true when the page keeps its paper only as a finished PDF (submitFinishedPdf)
bool needsFinishedPdf(const QString& name, const QSizeF& sizeMm);

/// Hands the PDF file @p pdf to the queue @p name as a finished document, which CUPS passes to the printer
/// unchanged, paper size included; @p title names the job, @p copies is the number of copies.
/// @return CUPS's reason when the job was refused, or an empty text when it was spooled
QString submitFinishedPdf(const QString& name, const QString& pdf, const QString& title, int copies);

} // namespace Printers
