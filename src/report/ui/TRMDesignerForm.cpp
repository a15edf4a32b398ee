/*
 * Hosts the report designer as a dialog: an object tree and data pane, a zoomable design canvas in
 * a scroll area, and a property editor, all working on one DesignDocument over the report. Menus,
 * the tool bar and the canvas context menu turn user actions into document calls, while the title
 * and status line follow the document's modified state and selection. Saving writes the report's
 * file under a file lock, and preview and export prepare the report first. Every close passes
 * through done, which asks whether to save, discard or stay when the document is modified.
 */
#include "report/ui/TRMDesignerForm.h"

#include "platform/files/FileLock.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "report/TRMReport.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/ui/PageSetup.h"
#include "report/ui/TRMPreviewForm.h"
#include "report/ui/designer/DataPane.h"
#include "report/ui/designer/DesignCanvas.h"
#include "report/ui/designer/DesignDocument.h"
#include "report/ui/designer/MemoEditorDialog.h"
#include "report/ui/designer/ObjectTree.h"
#include "report/ui/designer/PropertyEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPageLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace
{

// The zoom combo's choices; index 2, 100%, is selected at start.
constexpr double Zooms[] = {0.5, 0.75, 1.0, 1.5, 2.0};
/// How long a save waits for another writer of the template (a download) to finish.
constexpr int SaveLockWaitMs = 2000;

// The default empty key sequence leaves the action without a shortcut.
QAction* addMenuAction(QMenu* menu, const QString& text, const QString& name, const QKeySequence& shortcut = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    return action;
}

} // namespace

TRMDesignerForm::TRMDesignerForm(TRMReport& report, QWidget* parent)
    : QDialog(parent)
    , m_report(report)
{
    setObjectName(u"TRMDesignerForm"_s);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    ScreenFit::fitWindow(this, QSize(1280, 860));
    // Created before any pane, because every pane takes the document by reference; the form is its
    // parent.
    m_document = new Report::DesignDocument(report, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_canvas = new Report::DesignCanvas(*m_document);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"designScrollArea"_s);
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setWidget(m_canvas);

    auto* left = new QTabWidget;
    left->setObjectName(u"leftTabWidget"_s);
    m_tree = new Report::ObjectTree(*m_document);
    m_data = new Report::DataPane(*m_document);
    left->addTab(m_tree, u"对象"_s);
    left->addTab(m_data, u"数据"_s);
    m_properties = new Report::PropertyEditor(*m_document);

    auto* splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(scroll);
    splitter->addWidget(m_properties);
    // Only the canvas column grows when the dialog is resized; the sizes set the first split in
    // pixels.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 760, 300});

    // Needs the document and canvas, which it connects to. It must run before the splitter is
    // added so that the tool bar it adds lies above the splitter.
    buildMenus();
    layout->addWidget(splitter, 1);
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(u"statusLabel"_s);
    m_statusLabel->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_statusLabel);

    // Any of these signals can change the modified mark or the status text, so all of them refresh
    // both.
    connect(m_document, &Report::DesignDocument::modifiedChanged, this, &TRMDesignerForm::updateTitle);
    connect(m_document, &Report::DesignDocument::selectionChanged, this, &TRMDesignerForm::updateTitle);
    connect(m_document, &Report::DesignDocument::changed, this, &TRMDesignerForm::updateTitle);
    connect(m_document, &Report::DesignDocument::liveChanged, this, &TRMDesignerForm::updateTitle);
    connect(m_properties, &Report::PropertyEditor::expressionEditRequested, this, &TRMDesignerForm::editExpression);
    // Selecting first makes the item the document's current object, which editExpression edits.
    // Items without a text property are only selected.
    connect(m_canvas, &Report::DesignCanvas::editRequested, this, [this](Report::Item* item) {
        m_document->select(item);
        if (item->metaObject()->indexOfProperty("text") >= 0) {
            editExpression(u"text"_s);
        }
    });
    updateTitle();
    m_canvas->setFocus();
}

TRMDesignerForm::~TRMDesignerForm()
{
    // The panes refer to the document, which was created first and would otherwise be deleted before them.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

Report::DesignDocument& TRMDesignerForm::document() const
{
    return *m_document;
}

Report::DesignCanvas* TRMDesignerForm::canvas() const
{
    return m_canvas;
}

void TRMDesignerForm::buildMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setObjectName(u"designerMenuBar"_s);
    // The layout is the QVBoxLayout created in the constructor, so the cast holds; setMenuBar puts
    // the bar above every other row.
    static_cast<QVBoxLayout*>(layout())->setMenuBar(bar);
    auto* tools = new QToolBar(this);
    tools->setObjectName(u"designerToolBar"_s);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout()->addWidget(tools);

    QMenu* file = bar->addMenu(u"文件(&F)"_s);
    QAction* save = addMenuAction(file, u"保存"_s, u"saveAction"_s, QKeySequence::Save);
    connect(save, &QAction::triggered, this, &TRMDesignerForm::save);
    connect(addMenuAction(file, u"另存为…"_s, u"saveAsAction"_s, QKeySequence::SaveAs),
        &QAction::triggered,
        this,
        &TRMDesignerForm::onSaveAs);
    file->addSeparator();
    QAction* pageSetup = addMenuAction(file, u"页面设置…"_s, u"pageSetupAction"_s);
    connect(pageSetup, &QAction::triggered, this, &TRMDesignerForm::onPageSetup);
    QAction* preview = addMenuAction(file, u"预览"_s, u"previewAction"_s, QKeySequence(Qt::Key_F5));
    connect(preview, &QAction::triggered, this, &TRMDesignerForm::previewReport);
    QMenu* exportMenu = file->addMenu(u"导出"_s);
    for (const Report::ExportActions::FormatInfo& info : Report::ExportActions::formats()) {
        QAction* action = exportMenu->addAction(info.title + u"…"_s);
        // Object names follow the format's suffix; a suffix of pdf would give export_pdf_Action.
        action->setObjectName(u"export_%1_Action"_s.arg(info.suffix));
        const auto format = info.format;
        connect(action, &QAction::triggered, this, [this, format] { exportReport(format); });
    }
    file->addSeparator();
    connect(addMenuAction(file, u"关闭"_s, u"closeAction"_s), &QAction::triggered, this, &QDialog::reject);

    QMenu* edit = bar->addMenu(u"编辑(&E)"_s);
    QAction* undo = m_document->undoStack()->createUndoAction(this, u"撤销"_s);
    undo->setObjectName(u"undoAction"_s);
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = m_document->undoStack()->createRedoAction(this, u"重做"_s);
    redo->setObjectName(u"redoAction"_s);
    // Ctrl+Y is added after the platform's redo keys when they lack it, so both conventions redo.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) {
        redoKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Y));
    }
    redo->setShortcuts(redoKeys);
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    connect(addMenuAction(edit, u"剪切"_s, u"cutAction"_s, QKeySequence::Cut),
        &QAction::triggered,
        m_document,
        &Report::DesignDocument::cutSelection);
    connect(addMenuAction(edit, u"复制"_s, u"copyAction"_s, QKeySequence::Copy),
        &QAction::triggered,
        m_document,
        &Report::DesignDocument::copySelection);
    connect(addMenuAction(edit, u"粘贴"_s, u"pasteAction"_s, QKeySequence::Paste),
        &QAction::triggered,
        m_document,
        &Report::DesignDocument::paste);
    // Line edits and spin boxes keep Delete for themselves (they override the shortcut).
    QAction* remove = addMenuAction(edit, u"删除"_s, u"deleteAction"_s, QKeySequence::Delete);
    connect(remove, &QAction::triggered, m_document, &Report::DesignDocument::deleteSelection);
    QAction* selectAll = addMenuAction(edit, u"全选"_s, u"selectAllAction"_s, QKeySequence::SelectAll);
    connect(selectAll, &QAction::triggered, this, [this] {
        QList<QObject*> all;
        // Collects items from every band. The bands themselves are not selected.
        for (Report::Band* band : m_document->reportTemplate()->bands()) {
            for (Report::Item* item : band->items()) {
                all.append(item);
            }
        }
        m_document->setSelection(all);
    });
    edit->addSeparator();
    QAction* grid = addMenuAction(edit, u"对齐到网格"_s, u"alignToGridAction"_s);
    connect(grid, &QAction::triggered, m_document, &Report::DesignDocument::alignToGrid);
    QAction* snap = addMenuAction(edit, u"移动时吸附网格"_s, u"snapToGridAction"_s);
    snap->setCheckable(true);
    snap->setChecked(m_document->snapToGrid());
    connect(snap, &QAction::toggled, m_document, &Report::DesignDocument::setSnapToGrid);
    const struct {
        const char16_t* text;
        const char16_t* name;
        Report::DesignDocument::Align edge;
    } aligns[] = {
        {u"左对齐", u"alignLeftAction", Report::DesignDocument::Align::Left},
        {u"顶端对齐", u"alignTopAction", Report::DesignDocument::Align::Top},
        {u"右对齐", u"alignRightAction", Report::DesignDocument::Align::Right},
        {u"底端对齐", u"alignBottomAction", Report::DesignDocument::Align::Bottom},
    };
    for (const auto& align : aligns) {
        const auto edge = align.edge;
        connect(addMenuAction(edit, QString::fromUtf16(align.text), QString::fromUtf16(align.name)),
            &QAction::triggered,
            this,
            [this, edge] { m_document->alignSelection(edge); });
    }

    edit->addSeparator();
    connect(addMenuAction(edit, u"移到最前"_s, u"bringToFrontAction"_s), &QAction::triggered, this, [this] {
        m_document->restackSelection(true);
    });
    connect(addMenuAction(edit, u"移到最后"_s, u"sendToBackAction"_s), &QAction::triggered, this, [this] {
        m_document->restackSelection(false);
    });
    // step is the offset passed to moveBand: -1 moves the current band up one place and 1 moves it
    // down. Nothing happens without a current band.
    for (const int step : {-1, 1}) {
        QAction* action = addMenuAction(
            edit, step < 0 ? u"栏上移"_s : u"栏下移"_s, step < 0 ? u"bandUpAction"_s : u"bandDownAction"_s);
        connect(action, &QAction::triggered, this, [this, step] {
            if (Report::Band* band = m_document->currentBand()) {
                m_document->moveBand(band, step);
            }
        });
    }

    // The context menu is the Edit menu itself, so right-click offers the same actions with the
    // same enabled state.
    m_canvas->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_canvas, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& pos) {
        edit->popup(m_canvas->mapToGlobal(pos));
    });

    QMenu* insert = bar->addMenu(u"插入(&I)"_s);
    QMenu* bands = insert->addMenu(u"栏"_s);
    const QMetaEnum bandTypes = QMetaEnum::fromType<Report::Band::BandType>();
    for (int i = 0; i < bandTypes.keyCount(); ++i) {
        const auto type = static_cast<Report::Band::BandType>(bandTypes.value(i));
        QAction* action = addMenuAction(bands,
            Report::DesignDocument::bandTypeText(type),
            u"insertBand_%1_Action"_s.arg(QString::fromLatin1(bandTypes.key(i))));
        connect(action, &QAction::triggered, this, [this, type] { m_document->addBand(type); });
    }
    insert->addSeparator();
    // Object kinds come from the factory: kinds registered later appear here without change.
    auto* kinds = new QActionGroup(this);
    // At most one kind can be checked, and the checked one may also be unchecked, returning the
    // canvas to plain selection.
    kinds->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    tools->addAction(save);
    // The tool bar's undo and redo keep short texts (the menu's name the step), so the buttons keep their place.
    QUndoStack* stack = m_document->undoStack();
    for (const bool isUndo : {true, false}) {
        auto* action = new QAction(isUndo ? u"撤销"_s : u"重做"_s, tools);
        action->setObjectName(isUndo ? u"undoToolAction"_s : u"redoToolAction"_s);
        action->setEnabled(isUndo ? stack->canUndo() : stack->canRedo());
        connect(
            stack, isUndo ? &QUndoStack::canUndoChanged : &QUndoStack::canRedoChanged, action, &QAction::setEnabled);
        connect(stack,
            isUndo ? &QUndoStack::undoTextChanged : &QUndoStack::redoTextChanged,
            action,
            [action, isUndo](const QString& text) { action->setToolTip((isUndo ? u"撤销 "_s : u"重做 "_s) + text); });
        connect(action, &QAction::triggered, stack, isUndo ? &QUndoStack::undo : &QUndoStack::redo);
        tools->addAction(action);
    }
    tools->addAction(preview);
    tools->addSeparator();
    for (const QString& kind : Report::ItemFactory::kinds()) {
        QAction* action =
            addMenuAction(insert, Report::ItemFactory::displayName(kind), u"insert_%1_Action"_s.arg(kind));
        action->setCheckable(true);
        kinds->addAction(action);
        tools->addAction(action);
        // The guard gives the same outcome whichever of the two toggles arrives first when the
        // user switches from one kind to another.
        connect(action, &QAction::toggled, this, [this, kind](bool on) {
            if (on) {
                m_canvas->setInsertKind(kind);
            } else if (m_canvas->insertKind() == kind) {
                m_canvas->setInsertKind({});
            }
        });
    }
    // Unchecking after a placement lets the toggled handler clear the insert kind, so each insert
    // tool places one object.
    connect(m_canvas, &Report::DesignCanvas::insertFinished, this, [kinds] {
        if (QAction* checked = kinds->checkedAction()) {
            checked->setChecked(false);
        }
    });
    tools->addSeparator();
    m_zoomCombo = new QComboBox(tools);
    m_zoomCombo->setObjectName(u"zoomComboBox"_s);
    for (double zoom : Zooms) {
        m_zoomCombo->addItem(u"%1%"_s.arg(zoom * 100), zoom);
    }
    m_zoomCombo->setCurrentIndex(2);
    tools->addWidget(m_zoomCombo);
    // activated fires only on a user choice, so the index change made by the zoomChanged handler
    // does not feed back into setZoom.
    connect(m_zoomCombo, &QComboBox::activated, this, [this](int index) {
        m_canvas->setZoom(m_zoomCombo->itemData(index).toDouble());
    });
    connect(m_canvas, &Report::DesignCanvas::zoomChanged, this, [this](double zoom) {
        // Index -1 shows the placeholder, so a zoom outside the list, such as 1.25, reads 125%
        // without a new combo item.
        m_zoomCombo->setCurrentIndex(-1);
        m_zoomCombo->setPlaceholderText(u"%1%"_s.arg(qRound(zoom * 100)));
    });
}

void TRMDesignerForm::updateTitle()
{
    // A report without a file name is titled with the fixed unnamed text.
    const QString name = m_report.fileName().isEmpty() ? u"未命名"_s : QFileInfo(m_report.fileName()).fileName();
    setWindowTitle(u"报表设计 - %1%2"_s.arg(name, m_document->isModified() ? u" *"_s : QString()));
    const QList<QObject*> selection = m_document->selection();
    QString status;
    if (selection.isEmpty()) {
        // With nothing selected, the status shows the template's page size.
        const QSizeF page = m_document->reportTemplate()->pageSize();
        status = u"页面 %1 × %2 mm"_s.arg(page.width()).arg(page.height());
    } else if (selection.size() == 1) {
        // A single object shows its object name, followed by its geometry in mm when it is an
        // item.
        status = selection.first()->objectName();
        if (auto* item = qobject_cast<Report::Item*>(selection.first())) {
            const QRectF g = item->geometry();
            status += u"  左 %1  上 %2  宽 %3  高 %4 mm"_s.arg(g.left()).arg(g.top()).arg(g.width()).arg(g.height());
        }
    } else {
        status = u"已选 %1 个对象"_s.arg(selection.size());
    }
    m_statusLabel->setText(status);
}

/**
 * Saves the template to @p fileName, replacing the file whole, while holding the template's writer's lock (a
 * download over the same template or a Tessling loading it waits, and we wait for them).
 * @param error receives why nothing was saved: the file stays locked by another writer, or cannot be written
 * @return true when saved; the file then is the report's file and the designer holds no unsaved changes
 */
bool TRMDesignerForm::saveAs(const QString& fileName, QString* error)
{
    FileLock lock(fileName);
    // The lock is tried only for an existing file, so a new file is written without waiting.
    if (QFileInfo::exists(fileName) && !lock.lock(SaveLockWaitMs, nullptr, false)) {
        if (error) {
            *error = u"报表模板正在被其他程序写入，请稍后再保存"_s;
        }
        return false;
    }
    // On failure, SaveToFile's error passes through and the document stays marked modified.
    if (!m_report.SaveToFile(fileName, error)) {
        return false;
    }
    // Clearing the modified state is what lets save and confirmClose treat the document as saved.
    m_document->markSaved();
    updateTitle();
    return true;
}

bool TRMDesignerForm::save()
{
    if (m_report.fileName().isEmpty()) {
        onSaveAs();
        // onSaveAs returns nothing, so its outcome is read from the modified flag. A cancelled
        // dialog or a failed save returns false.
        return !m_document->isModified();
    }
    QString error;
    if (!saveAs(m_report.fileName(), &error)) {
        ShowMsgBox(u"保存报表失败：%1"_s.arg(error), 3);
        return false;
    }
    return true;
}

void TRMDesignerForm::onSaveAs()
{
    // A new report suggests its job title plus .rmf; otherwise the current file is suggested.
    const QString start = m_report.fileName().isEmpty() ? m_report.jobTitle() + u".rmf"_s : m_report.fileName();
    QString fileName = QFileDialog::getSaveFileName(this, u"报表另存为"_s, start, u"报表模板 (*.rmf)"_s);
    if (fileName.isEmpty()) {
        return;
    }
    // For example, sales is saved as sales.rmf, while SALES.RMF is kept as typed.
    if (!fileName.endsWith(u".rmf"_s, Qt::CaseInsensitive)) {
        fileName += u".rmf"_s;
    }
    QString error;
    if (!saveAs(fileName, &error)) {
        ShowMsgBox(u"保存报表失败：%1"_s.arg(error), 3);
    }
}

void TRMDesignerForm::onPageSetup()
{
    // ask returns a layout only when it differs from the template's, so an untouched dialog never
    // reaches applyPageLayout.
    if (const std::optional<QPageLayout> layout = Report::PageSetup::ask(*m_document->reportTemplate(), this)) {
        m_document->applyPageLayout(*layout);
    }
}

void TRMDesignerForm::editExpression(const QString& property)
{
    // With no current object, the template's own property is edited.
    QObject* object = m_document->currentObject();
    if (!object) {
        object = m_document->reportTemplate();
    }
    // QObject::property takes a char pointer, so the name is kept as bytes for both the read and
    // the write.
    const QByteArray name = property.toLatin1();
    const std::optional<QString> text = Report::MemoEditorDialog::edit(
        u"%1 - %2"_s.arg(object->objectName(), Report::PropertyEditor::caption(property)),
        object->property(name.constData()).toString(),
        m_document->dataFields(),
        property == u"text"_s,
        this);
    QString error;
    // A cancelled editor returns no text, so nothing is set and no message appears.
    if (text && !m_document->setObjectProperty(object, name.constData(), *text, &error)) {
        ShowMsgBox(error, 3);
    }
}

bool TRMDesignerForm::prepare()
{
    QString error;
    // PrepareReport's error is shown in the message. The caller only learns success or failure.
    if (!m_report.PrepareReport(&error)) {
        ShowMsgBox(u"报表准备失败：%1"_s.arg(error), 3);
        return false;
    }
    return true;
}

bool TRMDesignerForm::previewReport()
{
    if (!prepare()) {
        return false;
    }
    // The preview of the designer offers no way back into a second designer.
    const TRMReport::PreviewButtons buttons = m_report.previewButtons();
    m_report.setPreviewButton(TRMReport::pbDesign, false);
    {
        TRMPreviewForm preview(m_report, this);
        preview.exec();
    }
    m_report.setPreviewButtons(buttons);
    return true;
}

bool TRMDesignerForm::exportReport(Report::ExportActions::Format format)
{
    // askAndExport runs only when prepare succeeded; it reports its own failures in a message box.
    return prepare() && Report::ExportActions::askAndExport(m_report, format, this);
}

bool TRMDesignerForm::confirmClose()
{
    if (!m_document->isModified()) {
        return true;
    }
    const QString name = m_report.fileName().isEmpty() ? u"未命名"_s : QFileInfo(m_report.fileName()).fileName();
    // Yes closes only if the save succeeded. No reverts the document, then closes. Any other
    // answer keeps the designer open.
    switch (ShowMsgBox(u"报表“%1”已修改，是否保存？"_s.arg(name), 5)) {
    case MsgBox::Yes:
        return save();
    case MsgBox::No:
        m_document->revertToSaved();
        return true;
    default:
        return false;
    }
}

void TRMDesignerForm::discardAndClose()
{
    // Reverts without asking and calls the base done directly, bypassing confirmClose.
    m_document->revertToSaved();
    QDialog::done(QDialog::Rejected);
}

void TRMDesignerForm::done(int result)
{
    // Every way out (close button, Escape, the close action) passes here.
    if (confirmClose()) {
        // Only reached after confirmClose agrees; otherwise the dialog stays open and exec keeps
        // running.
        QDialog::done(result);
    }
}
