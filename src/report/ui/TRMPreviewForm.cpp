/*
 * Shows a report's prepared pages one at a time in a scroll area, with a toolbar for zoom, page
 * navigation, find, page setup, load/save, print, Excel export and the designer. Every state
 * change (page, zoom, fit mode, find hit) ends in updatePage, which clamps the page, works out the
 * fit zoom, hands the page and highlight to the view and syncs the zoom box, spin box and count
 * label. The pages belong to the report's prepared report, so page setup and the designer set
 * m_pagesAway and clear the view before anything prepares the report again. Wheel events reach
 * eventFilter through the viewport's event filter.
 */
#include "report/ui/TRMPreviewForm.h"

#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "report/TRMReport.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/ui/ExportActions.h"
#include "report/ui/PageSetup.h"
#include "report/ui/PreviewPageView.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

using namespace Qt::StringLiterals;

namespace
{

// One entry of the zoom box. Its zoom value is stored as item data and read back by onZoomChosen.
struct ZoomChoice {
    const char16_t* text;
    double zoom; ///< 0 = fit width, -1 = whole page
};

// Index 2 (100%) is the starting entry. onZoomTyped matches typed text against these texts with
// findText, so typing an entry's text acts like choosing it.
constexpr ZoomChoice ZoomChoices[] = {
    {u"50%", 0.5},
    {u"75%", 0.75},
    {u"100%", 1.0},
    {u"150%", 1.5},
    {u"200%", 2.0},
    {u"页宽", 0},
    {u"整页", -1},
};

// Adds a text action to the toolbar with an object name and an optional shortcut, and returns it
// so the caller can connect it and set its visibility.
QAction* addToolAction(QToolBar* bar, const QString& text, const QString& name, const QKeySequence& shortcut = {})
{
    QAction* action = bar->addAction(text);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    return action;
}

} // namespace

TRMPreviewForm::TRMPreviewForm(TRMReport& report, QWidget* parent)
    : QDialog(parent)
    , m_report(report)
{
    setObjectName(u"TRMPreviewForm"_s);
    setWindowTitle(u"打印预览 - %1"_s.arg(report.jobTitle()));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    ScreenFit::fitWindow(this, QSize(1000, 760));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolBar();
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"previewScrollArea"_s);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    // The scroll area takes ownership of the view through setWidget.
    m_view = new Report::PreviewPageView;
    m_scroll->setWidget(m_view);
    // The view is not stretched to the viewport, so the scroll range follows the view's own size
    // rather than the window's.
    m_scroll->setWidgetResizable(false);
    // Routes the viewport's wheel events through eventFilter for Ctrl+wheel zoom and page turning
    // at the scroll ends.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);
    // First display: page 0 at zoom 1.0, with no fit mode and no find hit.
    updatePage();
}

TRMPreviewForm::~TRMPreviewForm() = default;

void TRMPreviewForm::buildToolBar()
{
    // The button flags are read once here, so the toolbar's visibility is fixed for the dialog's
    // life. eventFilter checks pbZoom again on each Ctrl+wheel.
    const TRMReport::PreviewButtons buttons = m_report.previewButtons();
    auto* bar = new QToolBar(this);
    bar->setObjectName(u"previewToolBar"_s);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // buildToolBar runs after the constructor has created the QVBoxLayout, so the cast holds, and
    // the bar ends up above the scroll area.
    static_cast<QVBoxLayout*>(this->layout())->addWidget(bar);

    m_zoomCombo = new QComboBox(bar);
    m_zoomCombo->setObjectName(u"zoomComboBox"_s);
    for (const ZoomChoice& choice : ZoomChoices) {
        m_zoomCombo->addItem(QString::fromUtf16(choice.text), choice.zoom);
    }
    // Index 2 is the 100% entry and matches the initial m_zoom of 1.0.
    m_zoomCombo->setCurrentIndex(2);
    // A typed percentage ("120" or "120%") zooms too.
    m_zoomCombo->setEditable(true);
    // NoInsert keeps typed zooms out of the list. onZoomTyped reads the edit text instead.
    m_zoomCombo->setInsertPolicy(QComboBox::NoInsert);
    QAction* zoomAction = bar->addWidget(m_zoomCombo);
    zoomAction->setVisible(buttons & TRMReport::pbZoom);
    connect(m_zoomCombo, &QComboBox::activated, this, &TRMPreviewForm::onZoomChosen);
    // editingFinished fires on Enter or when the edit loses focus, so a typed zoom is applied
    // either way.
    connect(m_zoomCombo->lineEdit(), &QLineEdit::editingFinished, this, &TRMPreviewForm::onZoomTyped);
    const bool zoomable = buttons & TRMReport::pbZoom;
    // Builds the zoom-in (+1) and zoom-out (-1) actions. Each passes its step to zoomBy, so one
    // step multiplies or divides the zoom by 1.25.
    for (const int step : {1, -1}) {
        auto* action = new QAction(step > 0 ? u"放大"_s : u"缩小"_s, this);
        action->setObjectName(step > 0 ? u"zoomInAction"_s : u"zoomOutAction"_s);
        QList<QKeySequence> keys = QKeySequence::keyBindings(step > 0 ? QKeySequence::ZoomIn : QKeySequence::ZoomOut);
        // Ctrl+= and Ctrl+_ are added next to the platform's own zoom bindings.
        keys.append(step > 0 ? QKeySequence(Qt::CTRL | Qt::Key_Equal) : QKeySequence(Qt::CTRL | Qt::Key_Underscore));
        action->setShortcuts(keys);
        // When the report's buttons leave out pbZoom the actions are disabled, not just hidden,
        // because they exist only as shortcuts on the dialog.
        action->setEnabled(zoomable);
        // Attached to the dialog rather than the toolbar, so their shortcuts work while no button
        // shows them.
        addAction(action);
        connect(action, &QAction::triggered, this, [this, step] { zoomBy(step); });
    }
    bar->addSeparator();

    connect(addToolAction(bar, u"首页"_s, u"firstPageAction"_s, QKeySequence(Qt::CTRL | Qt::Key_Home)),
        &QAction::triggered,
        this,
        [this] { setCurrentPage(0); });
    connect(addToolAction(bar, u"上一页"_s, u"previousPageAction"_s, QKeySequence(QKeySequence::MoveToPreviousPage)),
        &QAction::triggered,
        this,
        [this] { setCurrentPage(m_page - 1); });
    m_pageSpin = new QSpinBox(bar);
    m_pageSpin->setObjectName(u"pageSpinBox"_s);
    m_pageSpin->setMinimum(1);
    // With keyboard tracking off, valueChanged fires on Enter, focus loss or the arrows, not on
    // each typed digit, so typing "12" does not jump to page 1 first.
    m_pageSpin->setKeyboardTracking(false);
    bar->addWidget(m_pageSpin);
    // The spin box is 1-based and the page index is 0-based.
    connect(m_pageSpin, &QSpinBox::valueChanged, this, [this](int value) { setCurrentPage(value - 1); });
    m_pageLabel = new QLabel(bar);
    m_pageLabel->setObjectName(u"pageCountLabel"_s);
    bar->addWidget(m_pageLabel);
    connect(addToolAction(bar, u"下一页"_s, u"nextPageAction"_s, QKeySequence(QKeySequence::MoveToNextPage)),
        &QAction::triggered,
        this,
        [this] { setCurrentPage(m_page + 1); });
    connect(addToolAction(bar, u"末页"_s, u"lastPageAction"_s, QKeySequence(Qt::CTRL | Qt::Key_End)),
        &QAction::triggered,
        this,
        [this] { setCurrentPage(pageCount() - 1); });
    bar->addSeparator();

    m_findEdit = new QLineEdit(bar);
    m_findEdit->setObjectName(u"findLineEdit"_s);
    m_findEdit->setPlaceholderText(u"查找文字"_s);
    m_findEdit->setMaximumWidth(160);
    QAction* findEditAction = bar->addWidget(m_findEdit);
    QAction* find = addToolAction(bar, u"查找"_s, u"findAction"_s);
    // A toolbar-less action whose Find shortcut moves the focus to the search field.
    auto* focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    addAction(focusFind);
    connect(focusFind, &QAction::triggered, m_findEdit, [this] { m_findEdit->setFocus(); });
    // Both the search field and the find button follow pbFind. Return in the field runs the same
    // search as the button.
    findEditAction->setVisible(buttons & TRMReport::pbFind);
    find->setVisible(buttons & TRMReport::pbFind);
    connect(find, &QAction::triggered, this, &TRMPreviewForm::onFindClicked);
    connect(m_findEdit, &QLineEdit::returnPressed, this, &TRMPreviewForm::onFindClicked);
    bar->addSeparator();

    QAction* pageSetup = addToolAction(bar, u"页面设置"_s, u"pageSetupAction"_s);
    pageSetup->setVisible(buttons & TRMReport::pbPageSetup);
    connect(pageSetup, &QAction::triggered, this, &TRMPreviewForm::onPageSetup);
    QAction* load = addToolAction(bar, u"打开"_s, u"loadAction"_s);
    load->setVisible(buttons & TRMReport::pbLoad);
    connect(load, &QAction::triggered, this, &TRMPreviewForm::onLoad);
    QAction* save = addToolAction(bar, u"保存"_s, u"saveAction"_s);
    save->setVisible(buttons & TRMReport::pbSave);
    connect(save, &QAction::triggered, this, &TRMPreviewForm::onSave);
    QAction* print = addToolAction(bar, u"打印"_s, u"printAction"_s, QKeySequence(QKeySequence::Print));
    print->setVisible(buttons & TRMReport::pbPrint);
    connect(print, &QAction::triggered, this, &TRMPreviewForm::printReport);
    QAction* excel = addToolAction(bar, u"导出Excel"_s, u"saveToExcelAction"_s);
    excel->setVisible(buttons & TRMReport::pbSaveToXLS);
    connect(excel, &QAction::triggered, this, [this] {
        Report::ExportActions::askAndExport(m_report, Report::ExportActions::Format::Excel, this);
    });
    QAction* design = addToolAction(bar, u"设计"_s, u"designAction"_s);
    design->setVisible(buttons & TRMReport::pbDesign);
    connect(design, &QAction::triggered, this, &TRMPreviewForm::onDesign);
    bar->addSeparator();
    QAction* exit = addToolAction(bar, u"退出"_s, u"exitAction"_s);
    exit->setVisible(buttons & TRMReport::pbExit);
    // Exit closes the modal dialog as accepted.
    connect(exit, &QAction::triggered, this, &QDialog::accept);
}

int TRMPreviewForm::currentPage() const
{
    return m_page;
}

int TRMPreviewForm::pageCount() const
{
    return m_report.preparedReport().pageCount();
}

void TRMPreviewForm::setCurrentPage(int page)
{
    // Example: with 5 pages a request for 7 becomes 4, and -1 becomes 0. With no pages the upper
    // bound is max(0, -1) = 0.
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (page != m_page) {
        m_page = page;
        // Leaving the page of the last hit drops its mark. m_foundPage is kept, so findNext on the
        // new page searches from its first object.
        if (m_foundPage != page) {
            m_foundObject = -1;
        }
    }
    // Runs even when the page did not change, so the spin box and label are rewritten after an
    // out-of-range request.
    updatePage();
}

double TRMPreviewForm::zoom() const
{
    return m_zoom;
}

void TRMPreviewForm::setZoom(double zoom)
{
    // An explicit zoom ends "page width" or "whole page", so later resizes no longer change the
    // zoom.
    m_fit = FitMode::None;
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    updatePage();
}

void TRMPreviewForm::onZoomChosen(int index)
{
    const double choice = m_zoomCombo->itemData(index).toDouble();
    // Positive item data is a zoom factor. 0 selects fit width and -1 whole page, and updatePage
    // then computes the zoom from the viewport.
    if (choice > 0) {
        setZoom(choice);
        return;
    }
    m_fit = choice == 0 ? FitMode::Width : FitMode::Page;
    updatePage();
}

void TRMPreviewForm::onZoomTyped()
{
    QString text = m_zoomCombo->currentText().trimmed();
    // Clearing the modified flag lets updatePage write the zoom in force back into the box. While
    // it is set, updatePage leaves the typed text alone.
    m_zoomCombo->lineEdit()->setModified(false);
    const int choice = m_zoomCombo->findText(text);
    if (choice >= 0) {
        onZoomChosen(choice);
        return;
    }
    // Example: "120%" becomes "120", then 120 / 100 gives zoom 1.2. Text that does not parse, or
    // that is zero or negative, changes nothing.
    if (text.endsWith(u'%')) {
        text.chop(1);
    }
    bool ok = false;
    const double percent = text.trimmed().toDouble(&ok);
    if (ok && percent > 0) {
        setZoom(percent / 100);
    } else {
        updatePage(); // shows the zoom in force again
    }
}

void TRMPreviewForm::zoomBy(int steps)
{
    // Example: from 1.0, one step in gives 1.25 and one step out gives 0.8. setZoom then clamps
    // the result to 0.1–8.
    setZoom(m_zoom * std::pow(1.25, steps));
}

bool TRMPreviewForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only wheel events on the viewport are handled here. Everything else goes to the base filter.
    if (watched != m_scroll->viewport() || event->type() != QEvent::Wheel) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const int delta = wheel->angleDelta().y();
    // A wheel event with no vertical part (horizontal scrolling) is passed on untouched.
    if (delta == 0) {
        return false;
    }
    // Ctrl+wheel is consumed even when zooming is switched off, so it never scrolls the page
    // either.
    if (wheel->modifiers() & Qt::ControlModifier) {
        if (m_report.previewButtons() & TRMReport::pbZoom) {
            zoomBy(delta > 0 ? 1 : -1);
        }
        return true;
    }
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Wheel down with the scroll bar already at its bottom turns to the next page and starts it at
    // the top. Otherwise the wheel scrolls normally (false).
    if (delta < 0 && bar->value() >= bar->maximum() && m_page + 1 < pageCount()) {
        setCurrentPage(m_page + 1);
        bar->setValue(0);
        return true;
    }
    // The reverse case: wheel up at the top goes to the previous page and shows its bottom end.
    if (delta > 0 && bar->value() <= bar->minimum() && m_page > 0) {
        setCurrentPage(m_page - 1);
        bar->setValue(bar->maximum());
        return true;
    }
    return false;
}

void TRMPreviewForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Only the fit modes depend on the viewport size. A fixed zoom ignores resizes.
    if (m_fit != FitMode::None) {
        updatePage(); // "page width" and "whole page" follow the window
    }
}

void TRMPreviewForm::updatePage()
{
    const Report::PreparedReport& prepared = m_report.preparedReport();
    const int count = prepared.pageCount();
    // The page count may have changed since the last call (load, prepare again), so m_page is
    // clamped here as well.
    m_page = std::clamp(m_page, 0, std::max(0, count - 1));
    // No page is shown when the report has no pages or while they may be replaced (m_pagesAway).
    // The view then gets nullptr.
    const Report::PreparedPage* page = count > 0 && !m_pagesAway ? &prepared.pages()[m_page] : nullptr;
    if (page && m_fit != FitMode::None) {
        // 30 px are left free in each direction around the page.
        const QSize area = m_scroll->viewport()->size() - QSize(30, 30);
        const double ppm = m_view->pixelsPerMm();
        const double byWidth = area.width() / (page->size.width() * ppm);
        const double byHeight = area.height() / (page->size.height() * ppm);
        // Example: a 800×600 free area, a 210×297 mm page and 4 px per mm give byWidth 800/840 ≈
        // 0.95 and byHeight 600/1188 ≈ 0.51. Fit width uses 0.95, whole page the smaller 0.51.
        m_zoom = std::clamp(m_fit == FitMode::Width ? byWidth : std::min(byWidth, byHeight), 0.1, 8.0);
    }
    const Report::PreparedObject* highlight = nullptr;
    // The mark is drawn only when the last hit is on the shown page and its index still fits that
    // page's objects.
    if (page && m_foundPage == m_page && m_foundObject >= 0 && m_foundObject < page->objects.size()) {
        highlight = &page->objects[m_foundObject];
    }
    m_view->setPage(page, highlight, m_zoom);
    // In fit modes the box keeps its fit entry's text. Otherwise it shows the rounded percentage,
    // e.g. zoom 1.25 as "125%".
    if (m_fit == FitMode::None && !m_zoomCombo->lineEdit()->isModified()) { // not while a zoom is typed
        m_zoomCombo->setEditText(u"%1%"_s.arg(qRound(m_zoom * 100)));
    }
    // Blocks valueChanged, which would otherwise call setCurrentPage and come back into
    // updatePage.
    const QSignalBlocker blocker(m_pageSpin);
    // The minimum is 1, so the maximum is kept at least 1 even with no pages.
    m_pageSpin->setMaximum(std::max(1, count));
    m_pageSpin->setValue(m_page + 1);
    m_pageLabel->setText(u" / %1 "_s.arg(count));
    if (highlight) {
        // The hit's rectangle is in millimetres. Multiplying by pixels per mm and the zoom gives
        // view pixels, and its centre is scrolled into view with 50/80 px margins.
        const double scale = m_view->pixelsPerMm() * m_zoom;
        m_scroll->ensureVisible(static_cast<int>(highlight->rect.center().x() * scale),
            static_cast<int>(highlight->rect.center().y() * scale),
            50,
            80);
    }
}

bool TRMPreviewForm::findNext(const QString& text)
{
    const Report::PreparedReport& prepared = m_report.preparedReport();
    int page = 0;
    int object = 0;
    // The search continues after the last hit only when that hit is on the current page. Otherwise
    // it starts at the current page's first object.
    const bool continuing = m_foundPage == m_page && m_foundObject >= 0;
    const int fromObject = continuing ? m_foundObject + 1 : 0;
    // The first search starts at the current page. If it finds nothing, a second search starts
    // from the first page's first object (the wrap).
    if (!prepared.find(text, m_page, fromObject, &page, &object) && !prepared.find(text, 0, 0, &page, &object)) {
        // Nothing found anywhere: the mark is cleared and the page redrawn without it.
        m_foundPage = -1;
        m_foundObject = -1;
        updatePage();
        return false;
    }
    m_foundPage = page;
    m_foundObject = object;
    // The page is set directly. updatePage clamps it and scrolls the hit into view.
    m_page = page;
    updatePage();
    return true;
}

QString TRMPreviewForm::foundObjectName() const
{
    const Report::PreparedReport& prepared = m_report.preparedReport();
    // Bounds checks keep indexes from an earlier prepared report, e.g. after loading another file,
    // from reading outside the pages.
    if (m_foundPage < 0 || m_foundPage >= prepared.pageCount() || m_foundObject < 0
        || m_foundObject >= prepared.pages()[m_foundPage].objects.size()) {
        return {};
    }
    return prepared.pages()[m_foundPage].objects[m_foundObject].name;
}

void TRMPreviewForm::onFindClicked()
{
    const QString text = m_findEdit->text();
    // An empty search field does nothing, not even a message.
    if (text.isEmpty()) {
        return;
    }
    if (!findNext(text)) {
        ShowMsgBox(u"找不到“%1”"_s.arg(text), 2);
    }
}

void TRMPreviewForm::onPageSetup()
{
    // Without a returned layout nothing is applied.
    const std::optional<QPageLayout> layout = Report::PageSetup::ask(*m_report.reportTemplate(), this);
    QString error;
    if (layout && !applyPageLayout(*layout, &error)) {
        ShowMsgBox(error, 3);
    }
}

bool TRMPreviewForm::applyPageLayout(const QPageLayout& layout, QString* error)
{
    Report::PageSetup::apply(*m_report.reportTemplate(), layout);
    // Ordered so the view holds no page while PrepareReport may replace the prepared pages. It is
    // set again only after updatePage reads the new pages.
    m_pagesAway = true; // the pages go while the report is prepared again
    m_view->setPage(nullptr, nullptr, m_zoom);
    const bool ok = m_report.PrepareReport(error);
    m_pagesAway = false;
    m_foundPage = -1;
    // After preparing again the preview restarts on page 0 with no find hit, whether or not the
    // prepare succeeded.
    m_page = 0;
    updatePage();
    return ok;
}

bool TRMPreviewForm::loadPreparedReport(const QString& fileName, QString* error)
{
    // On a failed load the page and find state stay as they were.
    if (!m_report.preparedReport().loadFromFile(fileName, error)) {
        return false;
    }
    m_page = 0;
    m_foundPage = -1;
    updatePage();
    return true;
}

bool TRMPreviewForm::savePreparedReport(const QString& fileName, QString* error)
{
    return m_report.preparedReport().saveToFile(fileName, error);
}

void TRMPreviewForm::onLoad()
{
    // A cancelled dialog gives an empty name, and then nothing is loaded or shown.
    const QString fileName = QFileDialog::getOpenFileName(this, u"打开报表"_s, QString(), u"报表文件 (*.rmp)"_s);
    QString error;
    if (!fileName.isEmpty() && !loadPreparedReport(fileName, &error)) {
        ShowMsgBox(error, 3);
    }
}

void TRMPreviewForm::onSave()
{
    // Besides our prepared-report file, the export formats; Excel only through its own button, which the report
    // manager switches off when a task does not allow the export.
    QStringList filters {u"报表文件 (*.rmp)"_s};
    // Excel is left out of this dialog's filters. It is offered only through its own button.
    for (const Report::ExportActions::FormatInfo& info : Report::ExportActions::formats()) {
        if (info.format != Report::ExportActions::Format::Excel) {
            filters.append(info.filter);
        }
    }
    QString selected;
    QString fileName = QFileDialog::getSaveFileName(
        this, u"保存报表"_s, m_report.jobTitle() + u".rmp"_s, filters.join(u";;"_s), &selected);
    if (fileName.isEmpty()) {
        return;
    }
    // A name that says its format ("报表.pdf") is written in it, whichever filter is chosen; Excel only when its
    // button is offered.
    const Report::ExportActions::FormatInfo* info = Report::ExportActions::formatOfFileName(fileName);
    // A name with an Excel extension is not exported to Excel when the report's buttons leave out
    // pbSaveToXLS, and falls through to the rules below.
    if (info && info->format == Report::ExportActions::Format::Excel
        && !(m_report.previewButtons() & TRMReport::pbSaveToXLS)) {
        info = nullptr;
    }
    // A name ending in .rmp (any case) is always saved as a prepared report, whichever filter was
    // chosen.
    const bool prepared = fileName.endsWith(u".rmp"_s, Qt::CaseInsensitive);
    if (!info && !prepared) {
        // A name without a known export extension takes its format from the chosen filter.
        info = Report::ExportActions::formatOfFilter(selected);
    }
    if (info) {
        Report::ExportActions::exportShowingErrors(m_report, info->format, fileName);
        return;
    }
    // Example: "report" with no known extension, whose filter maps to no export format, is saved
    // as "report.rmp".
    if (!prepared) {
        fileName += u".rmp"_s;
    }
    QString error;
    if (!savePreparedReport(fileName, &error)) {
        ShowMsgBox(error, 3);
    }
}

bool TRMPreviewForm::printReport()
{
    // The print dialog is forced on for this print only, and the report's own setting is restored
    // afterwards whatever the outcome.
    const bool dialog = m_report.showPrintDialog();
    m_report.setShowPrintDialog(true);
    QString error;
    const bool ok = m_report.PrintPreparedReport(&error);
    m_report.setShowPrintDialog(dialog);
    if (!ok) {
        ShowMsgBox(u"打印失败：%1"_s.arg(error), 3);
    }
    return ok;
}

void TRMPreviewForm::onDesign()
{
    // The designer may prepare the report again (its own preview), and so does the end of this: let go of the
    // pages until then, also when the designer takes the focus from a zoom being typed, which shows the page.
    m_pagesAway = true;
    m_view->setPage(nullptr, nullptr, m_zoom);
    QString error;
    if (!m_report.DesignReport(this, &error)) {
        ShowMsgBox(error, 3);
    }
    // Show what the template now prints.
    if (!m_report.PrepareReport(&error)) {
        ShowMsgBox(u"报表准备失败：%1"_s.arg(error), 3);
    }
    m_pagesAway = false;
    // Designer changes can change the page count and objects, so the page, the hit and its mark
    // are all reset.
    m_page = 0;
    m_foundPage = -1;
    m_foundObject = -1;
    updatePage();
}
