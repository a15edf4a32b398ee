/*
 * Shows a fixed-size dialog that lists each print type and scope of a task's source list together
 * with the printer the local ReportBind table holds for it. The user picks another printer from a
 * popup menu of installed printers and saves the choices. FormShow fills PrintTypeListModel once,
 * on the first show, looking each row up through boundPrinter. The menu items go through
 * setCurrentPrinter or miApplyToAllClick, which change the model and set FModified. rbbSaveClick
 * writes the changed or unbound rows back with the update or insert statement. A footer label
 * under the print-type column shows the row count and follows that column; when the test seam
 * supplies commands, a Script object drives the dialog step by step and logs its state.
 */
#include "executor/bind/TFrmBindPrinter.h"

#include "data/dataset/TClientDataSet.h"
#include "platform/core/TestSeams.h"
#include "platform/print/Printers.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "store/ReportBindSql.h"
#include "store/TdmDatabase.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QUuid>
#include <QWheelEvent>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// The first menu item's caption, and the text stored as a row's printer when the user picks that
// item.
const QString DefaultPrinterText = u"默认打印机"_s;
// The class's field limit, used both to cut texts and to word the too-long message in FormShow.
constexpr int FieldBytes = TFrmBindPrinter::FieldBytes;
// The dialog and title-row background; CellColour fills the cells and CurrentRowColour the
// highlighted row.
const QColor SkyBlue(166, 202, 240);
const QColor CellColour(254, 255, 225);
const QColor CurrentRowColour(204, 232, 255);

QFont songFont(int pixelSize)
{
    QFont font;
    // Families are tried in this order, so the Chinese texts still render where the first font is
    // not installed.
    font.setFamilies({u"宋体"_s, u"SimSun"_s, u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s});
    font.setPixelSize(pixelSize);
    return font;
}

/// A text as a field of at most 250 bytes in the internal code page holds it.
QString fieldText(const QString& text)
{
    // A text that equals its own fieldText fits the field; FormShow uses that comparison to find
    // names that are too long.
    return Text::cutGbk(text, FieldBytes);
}

/// Menu captions show "&" literally: the name itself stays in the action's data.
QString menuCaption(const QString& name)
{
    QString caption = name;
    // For example "R&D" becomes "R&&D", so Qt does not take the "&" as a shortcut marker and drop
    // it from the caption.
    return caption.replace(u'&', u"&&"_s);
}

/// The application's style, with menus that scroll instead of breaking into columns: a long printer list
/// then stays one column on the screen, and the arrow keys and the wheel reach every item.
class ScrollingMenuStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint,
        const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr,
        QStyleHintReturn* returnData = nullptr) const override
    {
        // Only this hint changes; every other hint comes from the wrapped application style.
        if (hint == QStyle::SH_Menu_Scrollable) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

/// A database error as the user reads it: a locked database in Chinese, without SQLite's English words.
QString saveFailureReason(const QString& error)
{
    // The test ignores case, so a message with "database is locked" or "SQLITE_BUSY" in it gets
    // the Chinese sentence; any other error passes through unchanged.
    if (error.contains(u"locked"_s, Qt::CaseInsensitive) || error.contains(u"busy"_s, Qt::CaseInsensitive)) {
        return u"数据库正被其他程序使用，请稍后再试"_s;
    }
    return error;
}

} // namespace

/// The list's rows: product, company, print type, scope and printer, in the order of the source list.
class TFrmBindPrinter::PrintTypeListModel : public QAbstractTableModel
{
public:
    // One row per print type and scope of the source list; ProductName and TotalCompany repeat the
    // dialog's values in each row.
    struct Row {
        QString ProductName;
        QString TotalCompany;
        QString PrintType;
        QString UseRange;
        QString PrinterName;
        QString LoadedPrinter; ///< the printer shown when the list was filled

        /// @return true when the user gave the row another printer than it was shown with.
        bool changed() const
        {
            // The comparison is with the printer shown at fill time, not with the stored one, so a
            // row set to another printer and then back again counts as unchanged.
            return PrinterName != LoadedPrinter;
        }
    };

    // ColTotalCompany is column 0 and hidden in the grid, ProductName has no column, and
    // ColumnCount is 4.
    enum Column {
        ColTotalCompany,
        ColPrintType,
        ColUseRange,
        ColPrinterName,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat table: only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void reset()
    {
        // The current row is cleared too, so a refill starts without a stale highlight.
        beginResetModel();
        m_rows.clear();
        m_current = -1;
        endResetModel();
    }
    void append(const Row& row)
    {
        // Announcing the insert lets the grid add the row without resetting its scroll position or
        // current cell.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
        m_rows.push_back(row);
        endInsertRows();
    }
    const Row& row(int r) const
    {
        // at() throws std::out_of_range for a row outside the list.
        return m_rows.at(size_t(r));
    }
    /// Marks @p r as the current row, which is drawn highlighted.
    void setCurrentRow(int r)
    {
        const int old = m_current;
        m_current = r;
        // Both the old and the new row are repainted so the highlight moves; -1 and out-of-range
        // rows are skipped.
        for (const int row : {old, r}) {
            if (row >= 0 && row < rowCount()) {
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            }
        }
    }
    void setPrinter(int r, const QString& printerName)
    {
        // The name is cut to the field size before it is stored, so the grid shows exactly what
        // rbbSaveClick will write.
        m_rows.at(size_t(r)).PrinterName = fieldText(printerName);
        emit dataChanged(index(r, ColPrinterName), index(r, ColPrinterName));
    }

private:
    // Rows in source-list order; m_current of -1 means no row is highlighted.
    std::vector<Row> m_rows;
    int m_current = -1;
};

QVariant TFrmBindPrinter::PrintTypeListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives no data.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& r = m_rows.at(size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip gives the same text, so a cell elided on the right can still be read in full.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case ColTotalCompany:
            return r.TotalCompany;
        case ColPrintType:
            return r.PrintType;
        case ColUseRange:
            return r.UseRange;
        case ColPrinterName:
            return r.PrinterName;
        default:
            return {};
        }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        // Colours whole rows: every cell of the current row is highlighted and all others have the
        // cell colour.
        return index.row() == m_current ? CurrentRowColour : CellColour;
    default:
        return {};
    }
}

QVariant TFrmBindPrinter::PrintTypeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return int(Qt::AlignCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case ColPrintType:
        return u"打印类型"_s;
    case ColUseRange:
        return u"应用范围"_s;
    case ColPrinterName:
        return u"打印机"_s;
    default:
        // The hidden company column has no title.
        return QString();
    }
}

/// The test seam's command runner (see the class comment).
class TFrmBindPrinter::Script : public QObject
{
public:
    // Parented to the dialog, so it is deleted with it. Commands split on ";" with empty parts
    // dropped: "row 1;menu;printer HP;save" gives four steps.
    Script(TFrmBindPrinter& dialog, const QString& commands)
        : QObject(&dialog)
        , m_dialog(dialog)
        , m_commands(commands.split(u';', Qt::SkipEmptyParts))
    {
    }
    void start()
    {
        // The first step runs from the event loop, after showEvent has returned.
        QTimer::singleShot(0, this, [this] { next(); });
    }

private:
    void next();
    void dump() const;
    void shot(const QString& fileName) const;
    void key(QWidget* target, int key, int times = 1) const;
    /// @return the open menu's item of @p printer, or nullptr.
    QAction* printerItem(const QString& printer) const;
    /// Adds this dialog's file to @p dir, then goes on once @p dir holds @p count files.
    void barrier(const QString& dir, int count);

    // Valid for the script's whole life, since the script is the dialog's child.
    TFrmBindPrinter& m_dialog;
    // The commands still to run, taken from the front one by one.
    QStringList m_commands;
};

void TFrmBindPrinter::Script::next()
{
    // The chain ends when the commands run out or the dialog has been closed.
    if (m_commands.isEmpty() || !m_dialog.isVisible()) {
        return;
    }
    const QString line = m_commands.takeFirst().trimmed();
    const qsizetype blank = line.indexOf(u' ');
    // "printer HP Laser" gives the command "printer" and the argument "HP Laser"; the argument
    // keeps its inner spaces.
    const QString command = blank < 0 ? line : line.left(blank);
    const QString argument = blank < 0 ? QString() : line.mid(blank + 1);
    if (command == u"wait") {
        // No next step is queued here, so the chain stops and the dialog stays as it is.
        return;
    }
    if (command == u"barrier") {
        const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
        // For example "barrier /tmp/b 2"; the barrier's timer calls next() later instead of the
        // queue.
        barrier(parts.value(0), parts.value(1).toInt());
        return;
    }
    // Queue the next step first: a step may open a modal box whose loop runs it.
    QTimer::singleShot(0, this, [this] { next(); });
    if (command == u"dump") {
        dump();
    } else if (command == u"row") {
        // Column 1 is the print-type column, since column 0 is hidden.
        const QModelIndex index = m_dialog.cdsPrintTypeList->index(argument.toInt(), 1);
        m_dialog.dbgePrintTypeList->setCurrentIndex(index);
    } else if (command == u"menu") {
        // As a double click on the current cell: the menu opens where the pointer would be.
        QTableView* grid = m_dialog.dbgePrintTypeList;
        if (m_dialog.cdsPrintTypeList->rowCount() > 0) {
            // The centre of the current cell, in screen coordinates.
            m_dialog.popupMenu(grid->viewport()->mapToGlobal(grid->visualRect(grid->currentIndex()).center()));
        }
    } else if (command == u"printer") {
        for (QAction* action : m_dialog.pmSelectPrinter->actions()) {
            // Separators and the two design items are skipped, and the match is on the raw name in
            // the item's data, so a name with "&" still matches its doubled caption.
            if (!action->isSeparator() && action != m_dialog.miDefault && action != m_dialog.miApplyToAll
                && action->data().toString() == argument) {
                action->trigger();
                break;
            }
        }
        // A trigger from code leaves the popup open, so it is hidden the way a click would close
        // it.
        m_dialog.pmSelectPrinter->hide();
    } else if (command == u"default") {
        m_dialog.miDefault->trigger();
        m_dialog.pmSelectPrinter->hide();
    } else if (command == u"applyall") {
        m_dialog.miApplyToAll->trigger();
        m_dialog.pmSelectPrinter->hide();
    } else if (command == u"save") {
        m_dialog.rbbSave->click();
    } else if (command == u"cancel") {
        m_dialog.rbbCancel->click();
    } else if (command == u"titleclose") {
        m_dialog.close();
    } else if (command == u"dblclick") {
        // A real double click on the grid at the given row (0-based; a row past the last is empty space).
        QTableView* grid = m_dialog.dbgePrintTypeList;
        // Five pixels into column 1 at the given row, with every row as high as row 0: "dblclick
        // 2" with 20-pixel rows gives y = 45.
        const QPoint at(grid->columnViewportPosition(1) + 5, grid->rowHeight(0) * argument.toInt() + 5);
        QMouseEvent press(QEvent::MouseButtonPress,
            at,
            grid->viewport()->mapToGlobal(at),
            Qt::LeftButton,
            Qt::LeftButton,
            Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease,
            at,
            grid->viewport()->mapToGlobal(at),
            Qt::LeftButton,
            Qt::NoButton,
            Qt::NoModifier);
        QMouseEvent twice(QEvent::MouseButtonDblClick,
            at,
            grid->viewport()->mapToGlobal(at),
            Qt::LeftButton,
            Qt::LeftButton,
            Qt::NoModifier);
        // Press, release, double click, release: the order in which a real double click reaches
        // the viewport.
        QApplication::sendEvent(grid->viewport(), &press);
        QApplication::sendEvent(grid->viewport(), &release);
        QApplication::sendEvent(grid->viewport(), &twice);
        QApplication::sendEvent(grid->viewport(), &release);
    } else if (command == u"rightclick") {
        // A right click on the title row ("title"), the footer ("footer") or the cells area (anything else).
        QWidget* part = argument == u"title"_s ? m_dialog.dbgePrintTypeList->horizontalHeader()->viewport()
            : argument == u"footer"_s          ? static_cast<QWidget*>(m_dialog.m_footer)
                                               : m_dialog.dbgePrintTypeList->viewport();
        const QPoint at(5, 5);
        // This event is what makes a widget with the custom menu policy emit
        // customContextMenuRequested.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, part->mapToGlobal(at));
        QApplication::sendEvent(part, &menuEvent);
    } else if (command == u"escape" || command == u"tab" || command == u"backtab") {
        // key() adds Shift for Backtab.
        const int which = command == u"escape" ? Qt::Key_Escape : command == u"tab" ? Qt::Key_Tab : Qt::Key_Backtab;
        key(m_dialog.focusWidget() ? m_dialog.focusWidget() : &m_dialog, which);
    } else if (command == u"menukey") {
        const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
        const QString name = parts.value(0);
        // Any name other than "down" or "up" is Return, and an optional count repeats the key:
        // "menukey down 3" presses Down three times.
        const int which = name == u"down" ? Qt::Key_Down : name == u"up" ? Qt::Key_Up : Qt::Key_Return;
        key(m_dialog.pmSelectPrinter, which, parts.size() > 1 ? parts.at(1).toInt() : 1);
    } else if (command == u"menuwheel") {
        QMenu* menu = m_dialog.pmSelectPrinter;
        QAction* item = printerItem(argument);
        // Wheel notches downward until the item's whole rectangle lies inside the menu; the cap of
        // 1000 turns ends the loop for an item that never comes into view.
        for (int turn = 0; item && turn < 1000 && !menu->rect().contains(menu->actionGeometry(item)); ++turn) {
            const QPointF at = menu->rect().center();
            QWheelEvent wheel(at,
                menu->mapToGlobal(at),
                QPoint(),
                QPoint(0, -120),
                Qt::NoButton,
                Qt::NoModifier,
                Qt::NoScrollPhase,
                false);
            QApplication::sendEvent(menu, &wheel);
        }
    } else if (command == u"menuclick") {
        QMenu* menu = m_dialog.pmSelectPrinter;
        QAction* item = printerItem(argument);
        // The click happens only when the item's centre is visible in the open menu, as a user
        // could see it.
        if (item && menu->isVisible() && menu->rect().contains(menu->actionGeometry(item).center())) {
            const QPoint at = menu->actionGeometry(item).center();
            // The move comes first so the item is active when the press arrives.
            QMouseEvent move(QEvent::MouseMove, at, menu->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QMouseEvent press(
                QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(
                QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(menu, &move);
            QApplication::sendEvent(menu, &press);
            QApplication::sendEvent(menu, &release);
        }
    } else if (command == u"columns") {
        // As a user dragging in the title row: the print-type column's new width, then its new place.
        const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
        QHeaderView* titles = m_dialog.dbgePrintTypeList->horizontalHeader();
        // "columns 200 0" makes the print-type column 200 pixels wide and moves it to the first
        // visual place; the header's signals then move the footer.
        titles->resizeSection(PrintTypeListModel::ColPrintType, parts.value(0).toInt());
        titles->moveSection(titles->visualIndex(PrintTypeListModel::ColPrintType), parts.value(1).toInt());
    } else if (command == u"shot") {
        shot(argument);
    }
}

void TFrmBindPrinter::Script::key(QWidget* target, int which, int times) const
{
    for (int i = 0; i < times; ++i) {
        // A real keyboard sends Backtab with Shift held.
        QKeyEvent press(QEvent::KeyPress, which, which == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
}

QAction* TFrmBindPrinter::Script::printerItem(const QString& printer) const
{
    for (QAction* action : m_dialog.pmSelectPrinter->actions()) {
        // An empty name never matches, so miDefault and miApplyToAll, whose data is empty, are
        // never returned.
        if (!action->isSeparator() && action->data().toString() == printer && !printer.isEmpty()) {
            return action;
        }
    }
    return nullptr;
}

void TFrmBindPrinter::Script::barrier(const QString& dir, int count)
{
    QDir().mkpath(dir);
    // Each dialog adds a file with a unique name, so "count" is the number of dialogs that have
    // reached the barrier.
    QFile mine(QDir(dir).filePath(QUuid::createUuid().toString(QUuid::Id128)));
    if (!mine.open(QIODevice::WriteOnly)) {
        // A file that cannot be created starts no poll, so the script stops here.
        return;
    }
    mine.close();
    // Polls every 50 ms; once the count is reached the timer stops, deletes itself later and the
    // script goes on.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, dir, count] {
        if (QDir(dir).entryList(QDir::Files).size() >= count) {
            poll->stop();
            poll->deleteLater();
            next();
        }
    });
    poll->start(50);
}

void TFrmBindPrinter::Script::dump() const
{
    const QString logFile = TestSeams::bindLog();
    // Without a configured log the dump writes nothing.
    if (logFile.isEmpty()) {
        return;
    }
    QJsonArray rows;
    const PrintTypeListModel& model = *m_dialog.cdsPrintTypeList;
    for (int r = 0; r < model.rowCount(); ++r) {
        const PrintTypeListModel::Row& row = model.row(r);
        rows.append(QJsonArray {row.ProductName, row.TotalCompany, row.PrintType, row.UseRange, row.PrinterName});
    }
    QJsonArray menu;
    for (const QAction* action : m_dialog.pmSelectPrinter->actions()) {
        // Separators are logged as "-", and items by their caption.
        menu.append(action->isSeparator() ? u"-"_s : action->text());
    }
    QJsonArray menuData;
    for (const QAction* action : m_dialog.pmSelectPrinter->actions()) {
        menuData.append(action->data().toString());
    }
    const auto rectText = [](const QRect& r) { return QJsonArray {r.x(), r.y(), r.width(), r.height()}; };
    const QMenu* popup = m_dialog.pmSelectPrinter;
    QAction* active = popup->activeAction();
    QTableView* grid = m_dialog.dbgePrintTypeList;
    const int typeColumn = PrintTypeListModel::ColPrintType;
    const QPoint columnAt = grid->viewport()->mapTo(&m_dialog, QPoint(grid->columnViewportPosition(typeColumn), 0));
    const QWidget* focus = m_dialog.focusWidget();
    const QJsonObject line {{u"caption"_s, m_dialog.windowTitle()},
        {u"focusName"_s, focus ? focus->objectName() : QString()},
        {u"menuRect"_s, rectText(popup->geometry())},
        {u"screenRect"_s, rectText(popup->screen()->availableGeometry())},
        {u"menuColumns"_s,
            [popup] {
                // Counts the distinct x positions of the items: 1 means the menu stayed a single
                // column, as ScrollingMenuStyle intends.
                QList<int> xs;
                for (QAction* action : popup->actions()) {
                    const int x = popup->actionGeometry(action).x();
                    if (!xs.contains(x)) {
                        xs.append(x);
                    }
                }
                return int(xs.size());
            }()},
        {u"menuActive"_s, active ? active->data().toString() : QString()},
        {u"menuActiveShown"_s, active && popup->rect().contains(popup->actionGeometry(active))},
        {u"footerRect"_s, rectText(m_dialog.m_footer->geometry())},
        {u"typeColumn"_s, QJsonArray {columnAt.x(), grid->columnWidth(typeColumn)}},
        {u"busyCursor"_s, QApplication::overrideCursor() != nullptr},
        {u"header"_s, m_dialog.Panel1->text()},
        {u"footer"_s, m_dialog.m_footer->text()},
        {u"rows"_s, rows},
        {u"current"_s, m_dialog.dbgePrintTypeList->currentIndex().row()},
        {u"menu"_s, menu},
        {u"menuData"_s, menuData},
        {u"menuVisible"_s, m_dialog.pmSelectPrinter->isVisible()},
        {u"modified"_s, m_dialog.FModified},
        {u"focus"_s, m_dialog.focusWidget() == m_dialog.memoFocus}};
    QFile file(logFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // One compact JSON object per line, appended, so several dumps form one log.
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
}

void TFrmBindPrinter::Script::shot(const QString& fileName) const
{
    QPixmap picture = m_dialog.grab();
    // The popup is its own window and absent from the dialog's grab, so it is painted over the
    // picture at its position relative to the dialog.
    if (m_dialog.pmSelectPrinter->isVisible()) {
        QPainter painter(&picture);
        painter.drawPixmap(m_dialog.mapFromGlobal(m_dialog.pmSelectPrinter->pos()), m_dialog.pmSelectPrinter->grab());
    }
    picture.save(fileName);
}

// --- the dialog ---------------------------------------------------------------------------------------

TFrmBindPrinter::TFrmBindPrinter(TdmDatabase* database, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_database(database)
{
    setObjectName(u"FrmBindPrinter"_s);
    setWindowTitle(u"绑定打印机【右键点击操作】"_s);
    // Every child below is placed with absolute coordinates inside this 569 by 557 area.
    setFixedSize(569, 557);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SkyBlue);
    setPalette(pal);

    Panel1 = new QLabel(this);
    Panel1->setObjectName(u"Panel1"_s);
    Panel1->setGeometry(0, 0, 569, 33);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFont(songFont(16));

    cdsPrintTypeList = new PrintTypeListModel(this);
    dbgePrintTypeList = new QTableView(this);
    dbgePrintTypeList->setObjectName(u"dbgePrintTypeList"_s);
    // The grid fills y = 33 to 495; placeFooter puts the footer right below it, at 496.
    dbgePrintTypeList->setGeometry(0, 33, 569, 463);
    dbgePrintTypeList->setModel(cdsPrintTypeList);
    // Keeps the model's highlighted row in step with the grid's current cell.
    connect(dbgePrintTypeList->selectionModel(),
        &QItemSelectionModel::currentRowChanged,
        this,
        [this](const QModelIndex& current) { cdsPrintTypeList->setCurrentRow(current.row()); });
    dbgePrintTypeList->setFont(songFont(14));
    // Cells cannot be edited; a printer changes only through the menu.
    dbgePrintTypeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgePrintTypeList->setTabKeyNavigation(false); // Tab goes on to the buttons; the arrows move in the grid
    // A contiguous block of cells is what copySelection turns into clipboard text.
    dbgePrintTypeList->setSelectionMode(QAbstractItemView::ContiguousSelection);
    dbgePrintTypeList->setSelectionBehavior(QAbstractItemView::SelectItems);
    dbgePrintTypeList->setTextElideMode(Qt::ElideRight);
    dbgePrintTypeList->setWordWrap(false);
    dbgePrintTypeList->verticalHeader()->hide();
    // 20-pixel rows, the height the script's dblclick command steps by.
    dbgePrintTypeList->verticalHeader()->setDefaultSectionSize(20);
    dbgePrintTypeList->horizontalHeader()->setFixedHeight(25);
    // Columns can be dragged to another place; sectionMoved then moves the footer along.
    dbgePrintTypeList->horizontalHeader()->setSectionsMovable(true);
    dbgePrintTypeList->horizontalHeader()->setHighlightSections(true);
    dbgePrintTypeList->setColumnWidth(PrintTypeListModel::ColTotalCompany, 113);
    dbgePrintTypeList->setColumnWidth(PrintTypeListModel::ColPrintType, 125);
    dbgePrintTypeList->setColumnWidth(PrintTypeListModel::ColUseRange, 110);
    dbgePrintTypeList->setColumnWidth(PrintTypeListModel::ColPrinterName, 304);
    // The company column stays hidden and copySelection leaves it out.
    dbgePrintTypeList->setColumnHidden(PrintTypeListModel::ColTotalCompany, true);
    // The custom policy emits customContextMenuRequested, which opens the printer menu instead of
    // a default menu.
    dbgePrintTypeList->setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette gridPal = dbgePrintTypeList->palette();
    gridPal.setColor(QPalette::Base, CellColour);
    gridPal.setColor(QPalette::Button, SkyBlue);
    dbgePrintTypeList->setPalette(gridPal);
    dbgePrintTypeList->horizontalHeader()->setStyleSheet(
        u"QHeaderView::section { background-color: rgb(166, 202, 240); }"_s);

    m_footer = new QLabel(this);
    m_footer->setObjectName(u"footerLabel"_s);
    m_footer->setGeometry(1, 496, 125, 20); // under the print-type column
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setFont(songFont(14));

    rbbSave = new QPushButton(u"保存"_s, this);
    rbbSave->setObjectName(u"rbbSave"_s);
    rbbSave->setGeometry(374, 520, 85, 33);
    // Neither button becomes the default when focused, so Enter presses neither Save nor Close.
    rbbSave->setAutoDefault(false);
    rbbCancel = new QPushButton(u"关闭"_s, this);
    rbbCancel->setObjectName(u"rbbCancel"_s);
    rbbCancel->setGeometry(470, 520, 85, 33);
    rbbCancel->setAutoDefault(false);

    // A zero-width memo that FormShow focuses, so no visible control starts with the focus; it
    // comes first in the Tab order.
    memoFocus = new QPlainTextEdit(this);
    memoFocus->setObjectName(u"memoFocus"_s);
    memoFocus->setFrameShape(QFrame::NoFrame);
    memoFocus->setMinimumSize(0, 0);
    memoFocus->setFixedSize(0, 17);
    memoFocus->move(0, 540);
    memoFocus->setTabChangesFocus(true); // the hidden memo must not keep Tab: nothing else could be reached
    setTabOrder(memoFocus, dbgePrintTypeList);
    setTabOrder(dbgePrintTypeList, rbbSave);
    setTabOrder(rbbSave, rbbCancel);

    pmSelectPrinter = new QMenu(this);
    pmSelectPrinter->setObjectName(u"pmSelectPrinter"_s);
    auto* menuStyle = new ScrollingMenuStyle;
    // setStyle does not take ownership, so the dialog owns the style and deletes it.
    menuStyle->setParent(this);
    pmSelectPrinter->setStyle(menuStyle);
    // The design items come first; FormCreate appends the printers after the second separator.
    miDefault = pmSelectPrinter->addAction(DefaultPrinterText);
    miDefault->setObjectName(u"miDefault"_s);
    pmSelectPrinter->addSeparator()->setObjectName(u"N2"_s);
    miApplyToAll = pmSelectPrinter->addAction(u"应用到全部"_s);
    miApplyToAll->setObjectName(u"miApplyToAll"_s);
    pmSelectPrinter->addSeparator()->setObjectName(u"miN2"_s);

    connect(miDefault, &QAction::triggered, this, &TFrmBindPrinter::miDefaultClick);
    connect(miApplyToAll, &QAction::triggered, this, &TFrmBindPrinter::miApplyToAllClick);
    // Anywhere on the grid's cells area, below the last row too, as the grid's own double click.
    dbgePrintTypeList->viewport()->installEventFilter(this);
    connect(dbgePrintTypeList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        popupMenu(dbgePrintTypeList->viewport()->mapToGlobal(pos));
    });
    // The title row and the footer belong to the grid too: a right click there opens the same menu.
    QHeaderView* titles = dbgePrintTypeList->horizontalHeader();
    titles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(titles, &QWidget::customContextMenuRequested, this, [this, titles](const QPoint& pos) {
        popupMenu(titles->viewport()->mapToGlobal(pos));
    });
    // A resize, move or relayout of the columns, or a horizontal scroll, re-places the footer
    // under the print-type column.
    connect(titles, &QHeaderView::sectionResized, this, &TFrmBindPrinter::placeFooter);
    connect(titles, &QHeaderView::sectionMoved, this, &TFrmBindPrinter::placeFooter);
    connect(titles, &QHeaderView::geometriesChanged, this, &TFrmBindPrinter::placeFooter);
    connect(dbgePrintTypeList->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TFrmBindPrinter::placeFooter);
    m_footer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_footer, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        popupMenu(m_footer->mapToGlobal(pos));
    });
    connect(rbbSave, &QPushButton::clicked, this, &TFrmBindPrinter::rbbSaveClick);
    connect(rbbCancel, &QPushButton::clicked, this, &TFrmBindPrinter::rbbCancelClick);
    auto* copy = new QShortcut(QKeySequence::Copy, dbgePrintTypeList);
    // The copy shortcut belongs to the grid.
    connect(copy, &QShortcut::activated, this, &TFrmBindPrinter::copySelection);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the dialog on the primary screen's available area.
        move(screen->availableGeometry().center() - rect().center());
    }
    // Only the printer menu is built here; the list is filled on the first show.
    FormCreate();
}

TFrmBindPrinter::~TFrmBindPrinter()
{
    // The grid outlives this part of the dialog: its header must not place the footer any more.
    dbgePrintTypeList->horizontalHeader()->disconnect(this);
    dbgePrintTypeList->horizontalScrollBar()->disconnect(this);
}

bool TFrmBindPrinter::modified() const
{
    return FModified;
}

/// Builds one menu item per installed printer, in the platform's order, after the design items.
void TFrmBindPrinter::FormCreate()
{
    // The item's data keeps the raw name, and SelectPrinterClick receives that, not the caption
    // with doubled "&".
    for (const QString& name : Printers::installedPrinters()) {
        QAction* item = pmSelectPrinter->addAction(menuCaption(name));
        item->setData(name);
        connect(item, &QAction::triggered, this, [this, item] { SelectPrinterClick(item->data().toString()); });
    }
}

bool TFrmBindPrinter::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: the grid may be half destroyed when its viewport's last events arrive.
    if (event->type() == QEvent::MouseButtonDblClick && watched == dbgePrintTypeList->viewport()
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Fires for left double clicks anywhere in the cells area, empty space below the last row
        // included.
        dbgePrintTypeListDblClick();
    }
    // The filter only watches: every event still reaches the grid.
    return QDialog::eventFilter(watched, event);
}

void TFrmBindPrinter::keyPressEvent(QKeyEvent* event)
{
    // Escape is the "关闭" button, question included: it never drops changes unasked.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        rbbCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmBindPrinter::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show; showing the dialog again keeps the list and its
    // changes.
    if (m_shown) {
        return;
    }
    m_shown = true;
    // An error of the handler goes to the default error display; the dialog stays open.
    try {
        FormShow();
    } catch (const std::exception& e) {
        // The message goes to a zero timer, so the box appears after the show has finished and the
        // dialog stays open behind it.
        QTimer::singleShot(0, this, [text = QString::fromUtf8(e.what())] { ShowErrorBox(text); });
    }
    const QString commands = TestSeams::bindScript();
    // At most one script per dialog, started after the list is filled.
    if (!commands.isEmpty() && !m_script) {
        m_script = new Script(*this, commands);
        m_script->start();
    }
}

/**
 * Fills the list from the source list, each row with the printer that ReportBind holds for it.
 * @throws EPlatformError when the source list is not open or lacks the PrintType or UseRange field
 */
void TFrmBindPrinter::FormShow()
{
    // The header reads "  product：company".
    Panel1->setText(u"  "_s + FProductName + u"："_s + FTotalCompany);
    cdsPrintTypeList->reset();
    // The footer shows 0 before the source check, so a show that throws leaves "0" under an empty
    // list.
    updateFooter();

    if (!FSourceList || !FSourceList->active()) {
        throw EPlatformError(u"无法对已关闭的数据集执行此操作：任务没有打印类型列表"_s);
    }
    const int rows = FSourceList->recordCount();
    const int typeField = FSourceList->findField(u"PrintType"_s);
    const int rangeField = FSourceList->findField(u"UseRange"_s);
    QStringList tooLong;
    for (int k = 0; k < rows; ++k) {
        // The field check sits inside the loop, so an empty source list fills nothing and throws
        // nothing, even without these fields.
        if (typeField < 0 || rangeField < 0) {
            throw EPlatformError(u"找不到字段“%1”"_s.arg(typeField < 0 ? u"PrintType"_s : u"UseRange"_s));
        }
        const QString printType = FSourceList->textAt(k, typeField);
        const QString useRange = FSourceList->textAt(k, rangeField);
        // A name that does not fit the field is skipped rather than cut, and listed for the
        // message after the show.
        if (fieldText(printType) != printType || fieldText(useRange) != useRange) {
            tooLong.append(printType + u" / "_s + useRange);
            continue;
        }
        bool found = false;
        // An unbound row gets an empty printer, and both PrinterName and LoadedPrinter start with
        // the same text, so every row starts unchanged.
        const QString printer = fieldText(boundPrinter(printType, useRange, &found));
        cdsPrintTypeList->append(
            {fieldText(FProductName), fieldText(FTotalCompany), printType, useRange, printer, printer});
    }
    updateFooter();
    if (!tooLong.isEmpty()) {
        // Shown once the dialog is up; a cut name would be stored but never match a print.
        QTimer::singleShot(0, this, [tooLong] {
            ShowMsgBox(u"以下打印类型或应用范围超过%1字节，不能绑定：\n"_s.arg(FieldBytes) + tooLong.join(u'\n'), 1);
        });
    }

    if (cdsPrintTypeList->rowCount() > 0) {
        // Makes the first row current in the print-type column; currentRowChanged then highlights
        // it.
        dbgePrintTypeList->setCurrentIndex(cdsPrintTypeList->index(0, PrintTypeListModel::ColPrintType));
    }
    // Focus starts in the hidden memo, not in the grid.
    memoFocus->setFocus();
    raise();
    activateWindow();
}

QString TFrmBindPrinter::boundPrinter(const QString& printType, const QString& useRange, bool* found) const
{
    *found = false;
    TClientDataSet cds;
    // No database, a failed query and an empty result all give an empty name with found left
    // false; only the first matching row counts.
    if (!m_database || !m_database->OpenSQL(ReportBindSql::query(FProductName, FTotalCompany, printType, useRange), cds)
        || cds.recordCount() == 0) {
        return {};
    }
    *found = true;
    cds.first();
    return cds.text(u"PrinterName"_s);
}

void TFrmBindPrinter::updateFooter()
{
    // The footer's text is the number of rows in the list.
    m_footer->setText(QString::number(cdsPrintTypeList->rowCount()));
    placeFooter();
}

void TFrmBindPrinter::placeFooter()
{
    const int column = PrintTypeListModel::ColPrintType;
    QWidget* cells = dbgePrintTypeList->viewport();
    // The column is clipped to the visible cells. A column at x = -30 with width 125 in a
    // 550-pixel viewport gives left 0, right 95 and a 95-pixel footer.
    const int left = qMax(0, dbgePrintTypeList->columnViewportPosition(column));
    const int right = qMin(
        cells->width(), dbgePrintTypeList->columnViewportPosition(column) + dbgePrintTypeList->columnWidth(column));
    const QPoint at = cells->mapTo(this, QPoint(left, 0));
    // geometry().bottom() is the grid's last pixel row (33 + 463 - 1 = 495), so the footer starts
    // at 496.
    const int top = dbgePrintTypeList->geometry().bottom() + 1;
    m_footer->setGeometry(at.x(), top, qMax(0, right - left), 20);
    // A column scrolled fully out of view hides the footer.
    m_footer->setVisible(right > left);
}

void TFrmBindPrinter::setCurrentPrinter(const QString& printerName)
{
    const int row = dbgePrintTypeList->currentIndex().row();
    // Without rows or a current cell nothing changes and FModified stays as it was.
    if (cdsPrintTypeList->rowCount() == 0 || row < 0) {
        return;
    }
    cdsPrintTypeList->setPrinter(row, printerName);
    // Set even when the row already had this printer.
    FModified = true;
}

void TFrmBindPrinter::SelectPrinterClick(const QString& printerName)
{
    setCurrentPrinter(printerName);
}

void TFrmBindPrinter::miDefaultClick()
{
    setCurrentPrinter(DefaultPrinterText);
}

/// Gives every row the current row's printer, after the user agreed.
void TFrmBindPrinter::miApplyToAllClick()
{
    const int current = dbgePrintTypeList->currentIndex().row();
    // With one row or fewer there is nothing else to copy the printer to.
    if (cdsPrintTypeList->rowCount() <= 1 || current < 0) {
        return;
    }
    const QString printer = cdsPrintTypeList->row(current).PrinterName;
    // A row with no bound printer has nothing to hand on.
    if (printer.isEmpty()) {
        return;
    }
    if (ShowMsgBox(u"确定要全部使用打印机【"_s + printer + u"】吗？"_s, 10) != MsgBox::Ok) {
        return;
    }
    const QModelIndex remembered = dbgePrintTypeList->currentIndex();
    // Painting is paused during the loop; the guard brings back the current cell and painting on
    // every way out.
    dbgePrintTypeList->setUpdatesEnabled(false);
    const auto restore = qScopeGuard([&] {
        dbgePrintTypeList->setCurrentIndex(remembered);
        dbgePrintTypeList->setUpdatesEnabled(true);
    });
    // The current row is set as well, which passes its name through fieldText again without
    // changing it.
    for (int r = 0; r < cdsPrintTypeList->rowCount(); ++r) {
        cdsPrintTypeList->setPrinter(r, printer);
    }
    FModified = true;
}

void TFrmBindPrinter::dbgePrintTypeListDblClick()
{
    if (cdsPrintTypeList->rowCount() > 0) {
        // Opens the menu at the mouse pointer, but only when there is a row to act on.
        popupMenu(QCursor::pos());
    }
}

void TFrmBindPrinter::popupMenu(const QPoint& globalPos)
{
    // popup() returns at once, so the script's next steps can act on the open menu.
    pmSelectPrinter->popup(globalPos);
}

void TFrmBindPrinter::copySelection() const
{
    const QModelIndexList cells = dbgePrintTypeList->selectionModel()->selectedIndexes();
    if (cells.isEmpty()) {
        return;
    }
    // The selection's bounding rectangle; with contiguous selection every cell inside it is
    // selected.
    int top = cells.first().row();
    int bottom = top;
    int left = cells.first().column();
    int right = left;
    for (const QModelIndex& cell : cells) {
        top = qMin(top, cell.row());
        bottom = qMax(bottom, cell.row());
        left = qMin(left, cell.column());
        right = qMax(right, cell.column());
    }
    QStringList lines;
    // Rows become lines and columns tab-separated fields: rows 2–3 across print type and printer
    // give two lines "type\tprinter". The hidden company column is left out.
    for (int r = top; r <= bottom; ++r) {
        QStringList fields;
        for (int c = left; c <= right; ++c) {
            if (!dbgePrintTypeList->isColumnHidden(c)) {
                fields.append(cdsPrintTypeList->index(r, c).data().toString());
            }
        }
        lines.append(fields.join(u'\t'));
    }
    QApplication::clipboard()->setText(lines.join(u'\n'));
}

/**
 * Writes the rows the user changed into ReportBind (the update when a binding exists, otherwise the insert)
 * and inserts the unchanged rows that have no binding. A binding another dialog stored meanwhile for an
 * unchanged row stays as it is. A statement that fails stops the save with "保存失败！" and the reason; the
 * dialog then stays open with its changes. The wait for a busy database shows the busy cursor.
 */
void TFrmBindPrinter::rbbSaveClick()
{
    const int rows = cdsPrintTypeList->rowCount();
    // An empty list saves nothing and the dialog stays open.
    if (rows == 0) {
        return;
    }
    QString error;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor when the block ends, before any message box appears.
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        // The loop stops at the first row whose statement fails.
        for (int i = 0; i < rows && error.isEmpty(); ++i) {
            const PrintTypeListModel::Row& row = cdsPrintTypeList->row(i);
            bool found = false;
            // The binding is read again now, so a row that another dialog bound after the list was
            // filled counts as found.
            boundPrinter(row.PrintType, row.UseRange, &found);
            // A bound, unchanged row is skipped, which leaves another dialog's later binding in
            // place; an unbound row is inserted even when unchanged.
            if (found && !row.changed()) {
                continue;
            }
            // Changed and bound gives the update; not bound gives the insert, with whatever
            // printer the row shows.
            const QString sql = found
                ? ReportBindSql::update(FProductName, FTotalCompany, row.PrintType, row.UseRange, row.PrinterName)
                : ReportBindSql::insert(FProductName, FTotalCompany, row.PrintType, row.UseRange, row.PrinterName);
            if (!m_database) {
                error = u"本地数据库未打开"_s;
            } else if (!m_database->ExecSQL(sql, &error) && error.isEmpty()) {
                error = u"未知错误"_s;
            }
        }
    }
    if (!error.isEmpty()) {
        // Each statement runs on its own, so the rows written before the failing one stay stored.
        ShowMessage(u"保存失败！"_s + saveFailureReason(error));
        return;
    }
    ShowMessage(u"保存成功！"_s);
    // Closes with Accepted; FModified is not reset.
    accept();
}

void TFrmBindPrinter::rbbCancelClick()
{
    // Without changes the dialog closes at once; with changes only the Ok answer closes it.
    if (FModified && ShowMsgBox(u"有改动未保存，是否关闭？"_s, 10) != MsgBox::Ok) {
        return;
    }
    reject();
}
