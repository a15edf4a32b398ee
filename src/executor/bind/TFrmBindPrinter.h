#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TClientDataSet;
class TdmDatabase;

/// The printer-binding dialog: for one product and company it lists the print types of a binding task, shows
/// the printer that ReportBind holds for each, lets the user choose a printer per row (right click or double
/// click opens the menu) and saves every row back into ReportBind.
///
/// The caller sets FSourceList (the print-type list, not owned; read through its fields PrintType and
/// UseRange), FProductName and FTotalCompany, then shows the dialog modally. A failed save shows "保存失败！" and
/// keeps the dialog open with its changes; rows already written stay.
///
/// Saving writes only the rows whose printer the user changed (and inserts the rows that have no binding yet),
/// so that two dialogs open on the same product and company do not put back each other's old printers.
///
/// Test seam, inert unless set: env TESSLING_BIND_SCRIPT="cmd;cmd;..." runs commands once the dialog is shown,
/// one per event-loop turn, and env TESSLING_BIND_LOG=<file> receives one JSON line per "dump". Commands:
/// dump, row <n> (0-based), menu (open the menu as a double click does), printer <name>, default, applyall,
/// save, cancel, titleclose, dblclick <n> (a double click on row n, or below the rows), escape, tab, backtab
/// (the keys, to the focused widget), rightclick title|footer|cells, menukey down|up|return [n] (keys to the
/// open menu), menuwheel <printer> (wheel the open menu until the printer's item shows), menuclick <printer>
/// (a mouse click on the item where the menu shows it; nothing when it is out of sight), barrier <dir> <n>
/// (add a file to dir, go on once dir holds n files), columns <width> <place> (resize the print-type column and
/// move it to a place in the title row), shot <png file> (the dialog with its open menu),
/// wait (stop the script).
class TFrmBindPrinter : public QDialog
{
    Q_OBJECT

public:
    /// @param database the local database module the bindings are read from and written to (may be nullptr:
    ///        every query then counts as failed)
    explicit TFrmBindPrinter(TdmDatabase* database, QWidget* parent = nullptr);
    ~TFrmBindPrinter() override;

    TClientDataSet* FSourceList = nullptr;
    QString FProductName;
    QString FTotalCompany;

    /// The widest print type or scope the list keeps, in bytes of the internal code page; a longer one is
    /// refused when the list is filled, since a cut name would never match a later print.
    static constexpr int FieldBytes = 250;

    /// @return true once a row's printer was changed.
    bool modified() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class PrintTypeListModel;
    class Script;

    void FormCreate();
    void FormShow();
    void SelectPrinterClick(const QString& printerName);
    void miDefaultClick();
    void miApplyToAllClick();
    void dbgePrintTypeListDblClick();
    void rbbSaveClick();
    void rbbCancelClick();

    /// Opens the printer menu at @p globalPos.
    void popupMenu(const QPoint& globalPos);
    /// Copies the selected cells as tab-separated text.
    void copySelection() const;
    /// Sets the current row's printer and marks the dialog changed.
    void setCurrentPrinter(const QString& printerName);
    /// @return the printer that ReportBind holds for the row, or nothing; @p found false when the query failed
    ///         or returned no row.
    QString boundPrinter(const QString& printType, const QString& useRange, bool* found) const;
    void updateFooter();
    /// Puts the row count under the print-type column, wherever that column is moved or sized.
    void placeFooter();

    TdmDatabase* m_database;
    bool FModified = false;
    PrintTypeListModel* cdsPrintTypeList = nullptr;
    QLabel* Panel1 = nullptr;
    QTableView* dbgePrintTypeList = nullptr;
    QLabel* m_footer = nullptr;
    QPushButton* rbbSave = nullptr;
    QPushButton* rbbCancel = nullptr;
    QMenu* pmSelectPrinter = nullptr;
    QAction* miDefault = nullptr;
    QAction* miApplyToAll = nullptr;
    QPlainTextEdit* memoFocus = nullptr;
    bool m_shown = false;
    Script* m_script = nullptr;
};
