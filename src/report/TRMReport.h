#pragma once

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

class QWidget;
class TRMDBDataSet;

namespace Report
{
class Item;
class MemoItem;
class ReportTemplate;
class PreparedReport;
} // namespace Report

/// The report component: one template, the data sources it may use, the prepared pages and their output.
///
/// Templates are ".rmf" files in our XML format (TemplateSerializer). Typical use:
///   report.LoadFromFile(path, &error); report.PrepareReport(&error); report.PrintPreparedReport(&error);
/// Preview, print dialog and designer are windows: they work once ReportUi::init() (library reportui) has run;
/// without it ShowReport and DesignReport fail and printing never shows a dialog.
/// Main thread only.
class TRMReport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showPrintDialog READ showPrintDialog WRITE setShowPrintDialog)
    Q_PROPERTY(QString printerName READ printerName WRITE setPrinterName)
public:
    /// Buttons of the preview window.
    enum PreviewButton {
        pbZoom = 0x001,
        pbLoad = 0x002,
        pbSave = 0x004,
        pbPrint = 0x008,
        pbFind = 0x010,
        pbPageSetup = 0x020,
        pbExit = 0x040,
        pbSaveToXLS = 0x080,
        pbDesign = 0x100,
    };
    Q_DECLARE_FLAGS(PreviewButtons, PreviewButton)
    Q_FLAG(PreviewButtons)

    /// The printer name that stands for the system's default printer ("默认打印机"); an empty name means the same.
    static QString defaultPrinterName();

    explicit TRMReport(QObject* parent = nullptr);
    ~TRMReport() override;

    // --- data sources ---------------------------------------------------------------------------
    /// Makes @p source known to templates under its name (not owned; a later source of the same name wins).
    void addDataSource(TRMDBDataSet* source);
    /// @return the source named @p name (ignoring case; bare, or qualified with its module as
    ///         "DMPrint.DataSet1"), or nullptr.
    TRMDBDataSet* findDataSource(const QString& name) const;
    QList<TRMDBDataSet*> dataSources() const;
    /// The report's main data source: a master-data band whose template names no data source runs over it.
    TRMDBDataSet* dataset() const;
    void setDataset(TRMDBDataSet* source);

    // --- template -------------------------------------------------------------------------------
    /// Loads a template file, replacing the template and the prepared pages. The printer stored with the
    /// template becomes the printer name.
    /// @param error receives why a file is not a template: missing or unreadable file, not our format
    ///              (binary templates of other programs included), damaged XML, unknown object kind.
    /// @return true when loaded; on failure the report holds an empty template.
    bool LoadFromFile(const QString& fileName, QString* error = nullptr);
    /// Writes the template (atomically). @return false when the file cannot be written.
    bool SaveToFile(const QString& fileName, QString* error = nullptr);
    /// The file loaded or saved last; empty after Clear().
    QString fileName() const;
    /// Drops template, prepared pages, file name and variables (the report holds an empty template afterwards).
    void Clear();
    /// The loaded template (never null); the designer edits it in place.
    Report::ReportTemplate* reportTemplate() const;

    /// @return the band or object named @p name (names ignore case), or nullptr.
    QObject* FindObject(const QString& name) const;
    /// @return the memo named @p name, or nullptr when there is none or the object is not a memo.
    Report::MemoItem* FindMemo(const QString& name) const;

    // --- settings -------------------------------------------------------------------------------
    bool showPrintDialog() const;
    void setShowPrintDialog(bool show);
    /// The printer used by print calls; "默认打印机" or empty means the system default printer.
    QString printerName() const;
    void setPrinterName(const QString& name);
    PreviewButtons previewButtons() const;
    void setPreviewButtons(PreviewButtons buttons);
    /// Switches single buttons (the report manager adds and removes pbSaveToXLS and pbDesign).
    void setPreviewButton(PreviewButton button, bool on);

    /// Named values that expressions read like report variables ([Customer]); a template's dialog pages set
    /// theirs before each prepare. Names ignore case.
    void setVariable(const QString& name, const QVariant& value);
    QVariantMap variables() const;

    // --- run ------------------------------------------------------------------------------------
    /// Lays the template out into pages over its data sources, emitting pagePrepared for each page.
    /// A template with dialog pages shows them first (through the ui hooks; without them the controls' starting
    /// values are used); cancelling them fails the prepare with "报表准备已取消".
    /// @param error receives the first fault: an unknown data source, field, variable or function (named in
    ///              the message), a data source without data, a malformed expression.
    /// A prepare may create at most ReportLayout::MaxObjects objects and MaxPages pages; past that it fails with
    /// "报表太大：…". With the ui library the layout runs on a worker thread while the windows stay responsive
    /// (pagePrepared is then emitted from that thread), and a long prepare shows its progress with a cancel.
    /// @return false with no prepared pages on failure.
    bool PrepareReport(QString* error = nullptr);
    /// The pages the running prepare has finished so far (callable from any thread; 0 when none runs).
    int preparingPageCount() const;
    /// Stops a running PrepareReport at its next page (callable from a pagePrepared slot or another thread);
    /// the prepare then fails with "报表准备已取消" and leaves no pages.
    void cancelPrepare();
    /// The pages of the last prepare (or of a loaded prepared report); empty before.
    const Report::PreparedReport& preparedReport() const;
    Report::PreparedReport& preparedReport();
    /// Prints the prepared pages as one spooler job on printerName(), titled after the template's file name;
    /// a printer that is not installed means the default printer. Shows the print dialog first when
    /// showPrintDialog() (cancelling it prints nothing and answers true).
    /// A page whose paper the CUPS queue cannot take prints nothing; a spooled job is followed for a few seconds,
    /// until it is completed, for CUPS cancelling it.
    /// @return false (with error) when there is nothing to print, no printer at all, a CUPS queue that rejects
    ///         jobs, is stopped, refuses the job or cannot take a page's paper, a job that CUPS cancelled or
    ///         aborted, or the printer fails.
    bool PrintPreparedReport(QString* error = nullptr);
    /// Prepares, then prints.
    bool PrintReport(QString* error = nullptr);
    /// Writes the prepared pages to a PDF file (vector, text kept).
    bool exportToPdf(const QString& fileName, QString* error = nullptr);
    /// Prepares and shows the modal preview with previewButtons(); returns when the window closes.
    bool ShowReport(QWidget* parent = nullptr, QString* error = nullptr);
    /// Shows the modal preview of the pages already prepared.
    bool ShowPreparedReport(QWidget* parent = nullptr, QString* error = nullptr);
    /// Opens the modal designer on the loaded template.
    bool DesignReport(QWidget* parent = nullptr, QString* error = nullptr);

    /// The document name of print jobs: the template's base file name, or "报表" for an unsaved template.
    QString jobTitle() const;

signals:
    /// A page is finished during PrepareReport (0-based index; during a two-pass prepare, final pass only).
    void pagePrepared(int pageIndex);

private:
    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TRMReport::PreviewButtons)
