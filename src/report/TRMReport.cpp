#include "report/TRMReport.h"

#include "platform/print/Printers.h"
#include "report/DialogPages.h"
#include "report/ReportUiHooks.h"
#include "report/TRMDBDataSet.h"
#include "report/items/ItemKinds.h"
#include "report/items/MemoItem.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/render/PagePainter.h"
#include "report/render/ReportLayout.h"
#include "report/serial/TemplateSerializer.h"

#include <QFileInfo>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>
#include <QSet>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TRMReport::Private
{
public:
    Report::ReportTemplate reportTemplate;
    Report::PreparedReport prepared;
    QList<QPointer<TRMDBDataSet>> sources;
    QPointer<TRMDBDataSet> mainSource;
    QString fileName;
    bool showPrintDialog = true;
    QString printerName;
    std::atomic_bool cancel = false;
    std::atomic_int progress = 0;
    QVariantMap variables;
    PreviewButtons buttons = PreviewButtons(pbZoom | pbLoad | pbSave | pbPrint | pbFind | pbPageSetup | pbExit);
};

namespace
{

bool fail(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
    return false;
}

/// How long a spooled job is followed for CUPS cancelling it (a printer that refuses the job's options does
/// so within a second); a job still waiting or printing afterwards is left to CUPS.
constexpr int FollowJobMs = 4000;

/// How the queue @p queue takes the papers of pages @p first..@p last (0-based) of @p report.
/// @param refused receives the paper of the first page the queue cannot take
/// @return Refused when it cannot take a page's paper, else FinishedPdf when a page goes only as a finished PDF
Printers::PaperFit paperFit(
    const QString& queue, const Report::PreparedReport& report, int first, int last, QSizeF* refused)
{
    Printers::PaperFit fit = Printers::PaperFit::Taken;
    QSet<std::pair<int, int>> asked; // sizes in 0.1 mm
    for (int p = first; p <= last; ++p) {
        const QSizeF size = report.pages()[p].size;
        const std::pair key {qRound(size.width() * 10), qRound(size.height() * 10)};
        if (asked.contains(key)) {
            continue;
        }
        asked.insert(key);
        const Printers::PaperFit page = Printers::paperFit(queue, size);
        if (page == Printers::PaperFit::Refused) {
            *refused = size;
            return page;
        }
        if (page == Printers::PaperFit::FinishedPdf) {
            fit = page;
        }
    }
    return fit;
}

/// Follows the job @p job on the queue @p queue for a short while.
/// @param error receives CUPS's reason when CUPS cancelled or aborted the job
/// @return false when it did
bool followJob(const QString& queue, int job, QString* error)
{
    if (const QString why = Printers::followJob(job, FollowJobMs); !why.isEmpty()) {
        return fail(error, u"打印任务被取消：%1（%2）"_s.arg(queue, why));
    }
    return true;
}

/// Prints pages @p from..@p to (1-based, 0 for all) of @p report into a PDF of their own papers and hands it
/// to the queue @p queue as a finished document, @p copies times, titled @p title.
/// @param error receives why nothing was printed
bool printFinishedPdf(const Report::PreparedReport& report,
    const QString& queue,
    const QString& title,
    int from,
    int to,
    int copies,
    QString* error)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return fail(error, u"无法写入临时文件（%1）"_s.arg(dir.errorString()));
    }
    const QString file = dir.filePath(u"job.pdf"_s);
    {
        QPdfWriter writer(file);
        writer.setResolution(600);
        writer.setTitle(title);
        writer.setCreator(u"Tessling"_s);
        QString why;
        if (!Report::PagePainter::print(writer, report, from, to, &why)) {
            return fail(error, u"%1：%2"_s.arg(why, queue));
        }
    }
    int job = 0;
    if (const QString refused = Printers::submitFinishedPdf(queue, file, title, copies, &job); !refused.isEmpty()) {
        return fail(error, u"打印机不可用：%1（%2）"_s.arg(queue, refused));
    }
    return followJob(queue, job, error);
}

} // namespace

QString TRMReport::defaultPrinterName()
{
    return u"默认打印机"_s;
}

TRMReport::TRMReport(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    Report::initItemKinds();
}

TRMReport::~TRMReport() = default;

void TRMReport::addDataSource(TRMDBDataSet* source)
{
    if (source && !d->sources.contains(source)) {
        d->sources.append(source);
    }
}

TRMDBDataSet* TRMReport::findDataSource(const QString& name) const
{
    return TRMDBDataSet::find(dataSources(), name);
}

QList<TRMDBDataSet*> TRMReport::dataSources() const
{
    QList<TRMDBDataSet*> list;
    for (const auto& source : d->sources) {
        if (source) {
            list.append(source);
        }
    }
    return list;
}

TRMDBDataSet* TRMReport::dataset() const
{
    return d->mainSource;
}

void TRMReport::setDataset(TRMDBDataSet* source)
{
    d->mainSource = source;
    addDataSource(source);
}

/**
 * Loads a template file. The printer stored with the template becomes the report's printer name.
 * @param fileName the ".rmf" file
 * @param error receives why the file is not a usable template
 * @return true when loaded; otherwise the report holds an empty template and no pages
 */
bool TRMReport::LoadFromFile(const QString& fileName, QString* error)
{
    d->prepared.clear();
    if (!Report::TemplateSerializer::readFile(fileName, d->reportTemplate, error)) {
        d->fileName.clear();
        return false;
    }
    d->fileName = QFileInfo(fileName).absoluteFilePath();
    d->printerName = d->reportTemplate.printerName();
    return true;
}

bool TRMReport::SaveToFile(const QString& fileName, QString* error)
{
    if (!Report::TemplateSerializer::writeFile(fileName, d->reportTemplate, error)) {
        return false;
    }
    d->fileName = QFileInfo(fileName).absoluteFilePath();
    return true;
}

QString TRMReport::fileName() const
{
    return d->fileName;
}

void TRMReport::Clear()
{
    d->reportTemplate.clear();
    d->prepared.clear();
    d->fileName.clear();
    d->variables.clear(); // a dialog page's answers belong to the report that asked
}

Report::ReportTemplate* TRMReport::reportTemplate() const
{
    return &d->reportTemplate;
}

QObject* TRMReport::FindObject(const QString& name) const
{
    return d->reportTemplate.findObject(name);
}

Report::MemoItem* TRMReport::FindMemo(const QString& name) const
{
    return qobject_cast<Report::MemoItem*>(FindObject(name));
}

bool TRMReport::showPrintDialog() const
{
    return d->showPrintDialog;
}

void TRMReport::setShowPrintDialog(bool show)
{
    d->showPrintDialog = show;
}

QString TRMReport::printerName() const
{
    return d->printerName;
}

void TRMReport::setPrinterName(const QString& name)
{
    d->printerName = name;
}

TRMReport::PreviewButtons TRMReport::previewButtons() const
{
    return d->buttons;
}

void TRMReport::setPreviewButtons(PreviewButtons buttons)
{
    d->buttons = buttons;
}

void TRMReport::setPreviewButton(PreviewButton button, bool on)
{
    d->buttons.setFlag(button, on);
}

/**
 * Lays the template out into pages over the data sources.
 * @param error receives the first fault: unknown data source, field, variable or function, missing data,
 *              malformed expression, bad band links
 * @return false with no prepared pages on failure
 */
void TRMReport::setVariable(const QString& name, const QVariant& value)
{
    for (auto it = d->variables.begin(); it != d->variables.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            it.value() = value;
            return;
        }
    }
    d->variables.insert(name, value);
}

QVariantMap TRMReport::variables() const
{
    return d->variables;
}

bool TRMReport::PrepareReport(QString* error)
{
    d->prepared.clear();
    if (!Report::runDialogPages(*this, error)) {
        return false;
    }
    Report::ReportLayout::Input input;
    input.variables = d->variables;
    input.reportTemplate = &d->reportTemplate;
    input.dataSources = dataSources();
    input.mainDataSource = d->mainSource;
    input.templateDir = d->fileName.isEmpty() ? QString() : QFileInfo(d->fileName).absolutePath();
    input.cancel = &d->cancel;
    input.progress = &d->progress;
    d->cancel = false;
    d->progress = 0;
    Report::PreparedReport result;
    const auto work = [&](QString* why) {
        return Report::ReportLayout::run(input, result, why, [this](int page) { emit pagePrepared(page); });
    };
    const auto& hooks = Report::uiHooks();
    const bool ok = hooks.prepare ? hooks.prepare(*this, work, error) : work(error);
    d->progress = 0;
    if (ok) {
        d->prepared = std::move(result);
    }
    return ok;
}

int TRMReport::preparingPageCount() const
{
    return d->progress.load();
}

void TRMReport::cancelPrepare()
{
    d->cancel = true;
}

const Report::PreparedReport& TRMReport::preparedReport() const
{
    return d->prepared;
}

Report::PreparedReport& TRMReport::preparedReport()
{
    return d->prepared;
}

/**
 * Prints the prepared pages as one spooler job. The printer is printerName(), the system default for an empty
 * name or "默认打印机"; the job is titled after the template.
 * @param error receives why nothing was printed (no pages, no such printer, a queue that rejects jobs, is stopped
 *              or refused the job, a paper the queue cannot take, printer failure), or why CUPS cancelled or
 *              aborted the job it took
 * @return true when the job was handed to the spooler or the user cancelled the print dialog
 */
bool TRMReport::PrintPreparedReport(QString* error)
{
    if (d->prepared.isEmpty()) {
        return fail(error, u"报表还没有准备好，没有可打印的页"_s);
    }
    // Templates travel between workstations with the printer they were designed for: a printer that is not
    // installed here prints on the default printer, as the sentinel and an empty name do.
    QString name = d->printerName.trimmed();
    if (name.isEmpty() || name == defaultPrinterName()
        || !Printers::installedPrinters().contains(name, Qt::CaseInsensitive)) {
        name = Printers::defaultPrinter();
    }
    QPrinter printer(QPrinter::HighResolution);
    if (!name.isEmpty()) {
        printer.setPrinterName(name);
    }
    printer.setDocName(jobTitle());
    printer.setCreator(u"Tessling"_s);
    printer.setFullPage(true);
    int from = 0;
    int to = 0;
    const auto& hooks = Report::uiHooks();
    if (d->showPrintDialog && hooks.printDialog) {
        printer.setFromTo(1, d->prepared.pageCount());
        if (!hooks.printDialog(printer, d->prepared.pageCount(), nullptr)) {
            return true; // cancelled: nothing to print
        }
        if (printer.printRange() == QPrinter::PageRange) {
            from = printer.fromPage();
            to = printer.toPage();
        }
        name = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
    } else if (name.isEmpty()) {
        return fail(
            error, u"没有可用的打印机（%1）"_s.arg(d->printerName.isEmpty() ? defaultPrinterName() : d->printerName));
    }
    const bool spooled = printer.outputFormat() == QPrinter::NativeFormat;
    if (spooled && !printer.isValid()) {
        return fail(error, u"打印机不可用：%1"_s.arg(name));
    }
    // A queue that rejects jobs or is stopped would swallow the job without a word: nothing would come out.
    if (const QString why = spooled ? Printers::whyUnavailable(printer.printerName()) : QString(); !why.isEmpty()) {
        return fail(error, u"打印机不可用：%1（%2）"_s.arg(name, why));
    }
    // Paper the queue cannot take would come out on its default paper, shrunk, or its printer would cancel
    // the job unseen: nothing is printed. A printer that reads PDF itself, behind a driver that lists fixed
    // papers only, gets the finished pages instead, each on its own paper.
    if (spooled) {
        const int first = from > 0 ? from - 1 : 0;
        const int last = to > 0 ? std::min(to, d->prepared.pageCount()) - 1 : d->prepared.pageCount() - 1;
        QSizeF refused;
        const Printers::PaperFit fit = first <= last
            ? paperFit(printer.printerName(), d->prepared, first, last, &refused)
            : Printers::PaperFit::Taken;
        if (fit == Printers::PaperFit::Refused) {
            return fail(error, u"%1：%2"_s.arg(Report::PagePainter::paperRefused(refused), name));
        }
        if (fit == Printers::PaperFit::FinishedPdf) {
            return printFinishedPdf(
                d->prepared, printer.printerName(), jobTitle(), from, to, printer.copyCount(), error);
        }
    }
    QString why;
    if (!Report::PagePainter::print(printer, d->prepared, from, to, &why)) {
        return fail(error, u"%1：%2"_s.arg(why, name));
    }
    if (!spooled) {
        return true;
    }
    // Qt hands the job to CUPS when painting ends and drops a refusal; CUPS still knows it on this thread.
    if (const QString refused = Printers::lastSubmitError(); !refused.isEmpty()) {
        return fail(error, u"打印机不可用：%1（%2）"_s.arg(name, refused));
    }
    // CUPS may still cancel the job it took (a printer refusing the job's options, a device that fails).
    return followJob(printer.printerName(), Printers::newestJob(printer.printerName(), jobTitle()), error);
}

bool TRMReport::PrintReport(QString* error)
{
    return PrepareReport(error) && PrintPreparedReport(error);
}

bool TRMReport::exportToPdf(const QString& fileName, QString* error)
{
    QPdfWriter writer(fileName);
    writer.setResolution(600);
    writer.setTitle(jobTitle());
    writer.setCreator(u"Tessling"_s);
    QString why;
    if (!Report::PagePainter::print(writer, d->prepared, 0, 0, &why)) {
        return fail(error, u"%1：%2"_s.arg(why, fileName));
    }
    return true;
}

bool TRMReport::ShowReport(QWidget* parent, QString* error)
{
    return PrepareReport(error) && ShowPreparedReport(parent, error);
}

bool TRMReport::ShowPreparedReport(QWidget* parent, QString* error)
{
    const auto& hooks = Report::uiHooks();
    if (!hooks.preview) {
        return fail(error, u"预览窗口不可用"_s);
    }
    return hooks.preview(*this, parent, error);
}

bool TRMReport::DesignReport(QWidget* parent, QString* error)
{
    const auto& hooks = Report::uiHooks();
    if (!hooks.design) {
        return fail(error, u"报表设计器不可用"_s);
    }
    return hooks.design(*this, parent, error);
}

QString TRMReport::jobTitle() const
{
    return d->fileName.isEmpty() ? u"报表"_s : QFileInfo(d->fileName).completeBaseName();
}
