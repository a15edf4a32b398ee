/*
 * Drives the report designer form through its actions, mouse, keys and modal dialogs on a copied
 * template, then checks the template, the undo stack, the saved file and the prepared output.
 * Fixture owns a temporary folder, two data sets and the report. Its load wires the sources,
 * copies a template into the folder, fills DataSet1 with two rows and loads the copy; designer
 * then shows a form on it. A message-box hook installed once records each box as "kind:text" in
 * m_boxes and answers from m_answers, which init empties before every case. Two item kinds exist
 * only here, to probe how other kinds draw and undo.
 */
#include "../common/ReportTestData.h"
#include "../ui/UiTestHelpers.h"
#include "platform/files/FileLock.h"
#include "platform/ui/MessageBox.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/expr/Expression.h"
#include "report/items/ItemKinds.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/serial/TemplateSerializer.h"
#include "report/ui/ReportUi.h"
#include "report/ui/TRMDesignerForm.h"
#include "report/ui/TRMPreviewForm.h"
#include "report/ui/designer/DataPane.h"
#include "report/ui/designer/DesignCanvas.h"
#include "report/ui/designer/DesignDocument.h"
#include "report/ui/designer/MemoEditorDialog.h"
#include "util/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPageLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

using namespace Qt::StringLiterals;
using UiTestHelpers::answerFileDialog;
using UiTestHelpers::trigger;
using UiTestHelpers::whenModal;

namespace
{

// The blank template beside the binaries; Fixture::load copies it into the temporary folder, so
// saves never write to it.
QString emptyTemplate()
{
    return TestUtil::binDir() + u"/Report/模版/[空报表].rmf"_s;
}

/// A page header with the title memo and a data band with one field.
QString twoBands()
{
    // Also copied by Fixture::load before loading; the geometries used by the mouse and key cases
    // are those of this file's Memo_Title.
    return TestUtil::fixture(u"report/designer/twobands.rmf"_s);
}

QByteArray fileBytes(const QString& path)
{
    // Empty bytes when the file cannot be opened, so a missing file compares as empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A report over DataSet1 (two rows: Name, Qty) with DataSet2 known but empty, on a copy of a template.
struct Fixture {
    // Declared first and so destroyed last: the form, report and data sets go before the folder
    // that holds the copied file.
    QTemporaryDir dir;
    TClientDataSet cds1;
    TClientDataSet cds2;
    // The sources point at the data sets declared above them, so the sets exist before the sources
    // and outlive them.
    TRMDBDataSet source1 {u"DataSet1"_s, &cds1};
    TRMDBDataSet source2 {u"DataSet2"_s, &cds2};
    TRMReport report;
    QString file;
    std::unique_ptr<TRMDesignerForm> form;

    // Copies templateFile to name inside the folder, making any subfolder first, and gives the
    // copy owner read and write permission so saves can overwrite it. Only then does it fill
    // DataSet1 and load the copy. The first failure stops it, with its message in error.
    bool load(const QString& templateFile, QString* error, const QString& name = u"报表.rmf"_s)
    {
        report.addDataSource(&source1);
        report.addDataSource(&source2);
        report.setDataset(&source1);
        file = dir.filePath(name);
        // A name such as "gone/报表.rmf" needs its folder created before the copy can land there.
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!QFile::copy(templateFile, file)) {
            *error = u"cannot copy "_s + templateFile;
            return false;
        }
        QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // DataSet2 is never filled: it is known to the report but holds no fields or rows, which
        // the data pane and probe cases rely on.
        return ReportTestData::fill(cds1, {u"Name"_s, u"Qty:n"_s}, {{u"苹果"_s, u"3"_s}, {u"梨"_s, u"5"_s}}, error)
            && report.LoadFromFile(file, error);
    }

    /// A designer shown on the report, closed with the fixture.
    TRMDesignerForm& designer()
    {
        // Each call replaces the form, and resetting the pointer destroys any earlier one.
        form = std::make_unique<TRMDesignerForm>(report);
        form->show();
        return *form;
    }

    QByteArray state() const
    {
        // The serialised template is the measure of state here: equal bytes count as equal
        // templates for the undo, redo and reload checks.
        return Report::TemplateSerializer::write(*report.reportTemplate());
    }

    Report::Item* item(const QString& name) const
    {
        // Null both when no object has the name and when the object found is not an Item, such as
        // a band.
        return qobject_cast<Report::Item*>(report.FindObject(name));
    }
};

/// The property editor's widget for @p property, after its pending rebuild.
template <typename T = QWidget> T* editor(QWidget& form, const QString& property)
{
    // Runs pending events first because the property editor rebuilds after a selection change;
    // without this the lookup could find an old editor or none at all.
    QCoreApplication::processEvents();
    // Editors are looked up by the object name "<property>PropertyEditor". The wanted widget is
    // either that box itself, if it is a T, or its first child of type T.
    auto* box = form.findChild<QWidget*>(property + u"PropertyEditor"_s);
    if (!box) {
        return nullptr;
    }
    if (auto* self = qobject_cast<T*>(box)) {
        return self;
    }
    return box->findChild<T*>();
}

void typeInto(QLineEdit* edit, const QString& text)
{
    QVERIFY(edit);
    edit->setFocus();
    edit->selectAll();
    edit->insert(text); // as typed (keyClicks knows no Chinese)
    // Return commits the typed text to the document, as it would for a user.
    QTest::keyClick(edit, Qt::Key_Return);
}

void drag(QWidget* widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
{
    // A press, a move to the midpoint and a move to the end, so the canvas sees a drag in progress
    // before the release. The modifiers are given only at the press and the release.
    QTest::mousePress(widget, Qt::LeftButton, modifiers, from.toPoint());
    QTest::mouseMove(widget, ((from + to) / 2).toPoint());
    QTest::mouseMove(widget, to.toPoint());
    QTest::mouseRelease(widget, Qt::LeftButton, modifiers, to.toPoint());
}

/// Drops the data pane's own drag payload for @p field of @p source at @p pos on the canvas.
bool dropField(TRMDesignerForm& form, const QString& source, const QString& field, QPointF pos)
{
    // The payload comes from the pane's own model, so the drop carries the same MIME form a real
    // drag from the pane would.
    auto* pane = form.findChild<Report::DataPane*>();
    const QList<QTreeWidgetItem*> found = pane->findItems(field, Qt::MatchExactly | Qt::MatchRecursive);
    for (QTreeWidgetItem* node : found) {
        if (node->parent() && node->parent()->text(0) == source) {
            // The model index is rebuilt from tree positions: the child's row under its parent's
            // top-level row.
            const QModelIndex index = pane->model()->index(node->parent()->indexOfChild(node),
                0,
                pane->model()->index(pane->indexOfTopLevelItem(node->parent()), 0));
            std::unique_ptr<QMimeData> mime(pane->model()->mimeData({index}));
            if (!mime) {
                return false;
            }
            Report::DesignCanvas* canvas = form.canvas();
            // A drag-enter is sent before the drop, as in a real drag. The result is whether the
            // canvas accepted the drop, and it is also false when no such field sits under source.
            QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(canvas, &enter);
            QDropEvent drop(pos, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(canvas, &drop);
            return drop.isAccepted();
        }
    }
    return false;
}

/// A kind whose list property our template format cannot hold: its states do not read back.
class OddItem : public Report::Item
{
    Q_OBJECT
    Q_PROPERTY(QStringList values READ values WRITE setValues)
public:
    QString kind() const override
    {
        return u"OddForTest"_s;
    }
    QStringList values() const
    {
        return m_values;
    }
    void setValues(const QStringList& values)
    {
        m_values = values;
    }
    double produce(const Report::EvalContext&, QList<Report::PreparedObject>&) const override
    {
        // Adds no prepared objects; only its height counts toward the band.
        return height();
    }

private:
    // Starts non-empty, so even a fresh item has list content that the template format cannot
    // hold.
    QStringList m_values {u"a"_s};
};

/// Shows, on the designer's canvas, what an expression of a kind other than a memo evaluates to there; the last
/// text drawn is kept for the test.
class ProbeItem : public Report::Item
{
    Q_OBJECT
    Q_PROPERTY(QString expression READ expression WRITE setExpression)
public:
    // Static because the canvas draws from a copy of the item; the test reads the text here after
    // grab().
    static inline QString lastDrawn;

    QString kind() const override
    {
        return u"ProbeForTest"_s;
    }
    QString expression() const
    {
        return m_expression;
    }
    void setExpression(const QString& expression)
    {
        m_expression = expression;
    }
    bool compile(Report::CompileContext& context, QString* error) override
    {
        // Null on failure, which makes compile return false, so produce must only run after a
        // successful compile.
        m_compiled = Report::Expression::compile(m_expression, context, error);
        return m_compiled != nullptr;
    }
    double produce(const Report::EvalContext& context, QList<Report::PreparedObject>& out) const override
    {
        // Formats the evaluated value together with the row count of source 0. For DataSet1."Name"
        // over the fixture's data this gives "苹果 / 2 rows".
        lastDrawn =
            u"%1 / %2 rows"_s.arg(Report::valueText(m_compiled->evaluate(context))).arg(context.sourceRowCount(0));
        Report::PreparedObject object;
        object.lines = {lastDrawn};
        object.rect = geometry();
        out.append(object);
        return height();
    }

private:
    QString m_expression;
    std::shared_ptr<const Report::Expression> m_compiled;
};

} // namespace

// Every case builds its own Fixture; only the message-box record and its queued answers are
// shared, through the hook installed in initTestCase.
class TestDesigner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // building a report
    void buildsReportFromEmptyTemplate();
    void everyKindIsPlacedSavedAndReloaded_data();
    void everyKindIsPlacedSavedAndReloaded();
    void pickerPutsExpressionsIntoMemoText();
    void dataPaneListsTheTenDataSets();
    void objectsDrawWithTheTasksData_data();
    void objectsDrawWithTheTasksData();

    // editing
    void mouseEdits_data();
    void mouseEdits();
    void dragDrawsObjectWhereItIs();
    void keys_data();
    void keys();
    void rubberBandAndCtrlClickSelectMany();
    void undoAndRedoWalkEveryStep();
    void refusesDuplicateAndEmptyNames();
    void longTextShowsItsBeginning();
    void copyPasteAndBandOrder();
    void undoKeepsTemplateWhenStateDoesNotReadBack();

    // saving and closing
    void closeAsksAboutUnsavedChanges_data();
    void closeAsksAboutUnsavedChanges();
    void failedSaveKeepsChangesAndStaysOpen();
    void unnamedReportAsksWhereToSave();
    void saveWaitsForAnotherWriter();

    // preview, export and the design hook
    void previewShowsTaskDataWithoutDesignButton();
    void exportsExcelAndOpensIt();
    void designHookOpensDesignerOnLoadedTemplate();

private:
    // Each box shown, as "kind:text", in the order the boxes appeared.
    QStringList m_boxes;
    // Answers are handed out first in, first out; once the list is empty, the hook gives the box
    // kind's default button.
    QList<int> m_answers;
};

void TestDesigner::initTestCase()
{
    // The UI and the item kinds are registered once for all the cases.
    ReportUi::init();
    Report::initItemKinds();
    MessageBoxHook::install([this](int kind, const QString& caption, const QString& text) {
        Q_UNUSED(caption);
        m_boxes.append(u"%1:%2"_s.arg(kind).arg(text));
        // Returning the default button lets a case that expects no box still run on if one
        // appears, and m_boxes then shows what appeared.
        return m_answers.isEmpty() ? MsgBox::defaultButton(kind) : m_answers.takeFirst();
    });
}

void TestDesigner::init()
{
    m_boxes.clear();
    m_answers.clear();
}

void TestDesigner::cleanup()
{
    // A failed case may leave a modal dialog behind.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // Closes the modal widgets one at a time and runs events after each, until none is active,
        // so a dialog left open cannot block the next case.
        modal->close();
        QCoreApplication::processEvents();
    }
}

// --- building a report --------------------------------------------------------------------------

void TestDesigner::buildsReportFromEmptyTemplate()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(emptyTemplate(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignCanvas* canvas = form.canvas();

    // Inserted data band first, then header, to check that the header still ends up above the
    // data.
    trigger(form, u"insertBand_MasterData_Action"_s);
    trigger(form, u"insertBand_PageHeader_Action"_s);
    const QList<Report::Band*> bands = f.report.reportTemplate()->bands();
    QCOMPARE(bands.size(), 2);
    QCOMPARE(bands[0]->bandType(), Report::Band::PageHeader); // headers go above the data whatever the order
    // The new data band takes the report's dataset, DataSet1, as its source.
    QCOMPARE(bands[1]->dataSource(), u"DataSet1"_s);

    // A memo placed with the mouse on the header, then named and styled in the property editor.
    trigger(form, u"insert_Memo_Action"_s);
    // s is canvas pixels per millimetre; the offsets below are written in mm times s.
    const double s = canvas->scale();
    const QRectF header = canvas->bandRect(bands[0]);
    // In insert mode a click places the memo at 20, 2 mm into the header and leaves insert mode,
    // as the next two checks show.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, (header.topLeft() + QPointF(20 * s, 2 * s)).toPoint());
    QCOMPARE(form.document().selectedItems().size(), 1);
    QVERIFY(canvas->insertKind().isEmpty());
    typeInto(editor<QLineEdit>(form, u"name"_s), u"Memo_Title"_s);
    typeInto(editor<QLineEdit>(form, u"text"_s), u"商品清单"_s);
    // setValue is enough for the spin box. The combo box also needs activated emitted, because
    // changing its index from code does not emit that signal.
    editor<QDoubleSpinBox>(form, u"fontSize"_s)->setValue(16);
    auto* align = editor<QComboBox>(form, u"hAlign"_s);
    align->setCurrentIndex(align->findData(u"AlignCenter"_s));
    emit align->activated(align->currentIndex());
    for (const QString& side : {u"左"_s, u"下"_s}) {
        const QList<QCheckBox*> checks = editor(form, u"frame"_s)->findChildren<QCheckBox*>();
        for (QCheckBox* check : checks) {
            if (check->text() == side) {
                check->setChecked(true);
            }
        }
    }
    // Lets the last editor change reach the document before the drops.
    QCoreApplication::processEvents();

    // Two fields dragged from the data pane onto the data band.
    const QRectF data = canvas->bandRect(bands[1]);
    // Name at 1 mm and Qty at 60 mm keep the two dropped memos apart.
    QVERIFY(dropField(form, u"DataSet1"_s, u"Name"_s, data.topLeft() + QPointF(1 * s, 1 * s)));
    QVERIFY(dropField(form, u"DataSet1"_s, u"Qty"_s, data.topLeft() + QPointF(60 * s, 1 * s)));
    QCOMPARE(bands[1]->items().size(), 2);
    // An unsaved change shows as " *" at the end of the title; the save below must clear it.
    QVERIFY(form.windowTitle().endsWith(u" *"_s));

    trigger(form, u"saveAction"_s);
    // An empty m_boxes means the save raised no warning or error.
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    QVERIFY(!form.document().isModified());
    QVERIFY(!form.windowTitle().endsWith(u" *"_s));

    // The saved file loads to the same template and prints what was designed.
    TRMReport reloaded;
    // A second report with only DataSet1 attached reads the saved file, so nothing is shared with
    // the designer's report.
    reloaded.addDataSource(&f.source1);
    reloaded.setDataset(&f.source1);
    QVERIFY2(reloaded.LoadFromFile(f.file, &error), qPrintable(error));
    // Equal serialised bytes show the save and reload lost nothing.
    QCOMPARE(Report::TemplateSerializer::write(*reloaded.reportTemplate()), f.state());
    QVERIFY2(reloaded.PrepareReport(&error), qPrintable(error));
    const Report::PreparedPage& page = reloaded.preparedReport().pages().first();
    const auto titles = ReportTestData::objects(page, u"Memo_Title"_s);
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.first()->text(), u"商品清单"_s);
    QCOMPARE(titles.first()->font.pointSizeF(), 16.0);
    // 1 is the value this check expects for the AlignCenter chosen in the combo above.
    QCOMPARE(titles.first()->hAlign, 1);
    // Checking the left and bottom boxes stores FrameLeft | FrameBottom.
    QCOMPARE(titles.first()->frame, int(Report::MemoItem::FrameLeft | Report::MemoItem::FrameBottom));
    const QString nameMemo = bands[1]->items()[0]->name();
    const QString qtyMemo = bands[1]->items()[1]->name();
    // The data band prints once per row of DataSet1: 苹果 then 梨 in one memo, and 3 then 5 in the
    // other.
    QCOMPARE(ReportTestData::texts(page, nameMemo), QStringList({u"苹果"_s, u"梨"_s}));
    QCOMPARE(ReportTestData::texts(page, qtyMemo), QStringList({u"3"_s, u"5"_s}));
}

void TestDesigner::everyKindIsPlacedSavedAndReloaded_data()
{
    QTest::addColumn<QString>("kind");
    // The rows come from the factory, so the kinds must be registered before it is asked.
    Report::initItemKinds();
    for (const QString& kind : Report::ItemFactory::kinds()) {
        QTest::newRow(qPrintable(kind)) << kind;
    }
}

void TestDesigner::everyKindIsPlacedSavedAndReloaded()
{
    // Kinds come from the factory: whatever is registered must be placeable, drawable and kept by a save.
    QFETCH(QString, kind);
    Fixture f;
    QString error;
    QVERIFY2(f.load(emptyTemplate(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    trigger(form, u"insertBand_MasterData_Action"_s);
    Report::Band* band = f.report.reportTemplate()->bands().first();
    trigger(form, u"insert_%1_Action"_s.arg(kind));
    Report::DesignCanvas* canvas = form.canvas();
    const double s = canvas->scale();
    // Dragging from 5, 1 mm by 40 by 6 mm draws the item, so its geometry, relative to the band,
    // reads (5, 1, 40, 6).
    const QPointF from = canvas->bandRect(band).topLeft() + QPointF(5 * s, 1 * s);
    drag(canvas, from, from + QPointF(40 * s, 6 * s));
    QCOMPARE(band->items().size(), 1);
    Report::Item* item = band->items().first();
    QCOMPARE(item->kind(), kind);
    QCOMPARE(item->geometry(), QRectF(5, 1, 40, 6));
    QVERIFY(!canvas->grab().isNull()); // draws through the kind's own output
    // An explicit saveAs to the fixture's file, so no dialog is involved.
    QVERIFY2(form.saveAs(f.file, &error), qPrintable(error));

    // Reloaded without any data source: only the template is read.
    TRMReport reloaded;
    QVERIFY2(reloaded.LoadFromFile(f.file, &error), qPrintable(error));
    // Looked up by the name the designer gave the item; the kind and geometry must both survive
    // the save.
    auto* again = qobject_cast<Report::Item*>(reloaded.FindObject(item->name()));
    QVERIFY(again);
    QCOMPARE(again->kind(), kind);
    QCOMPARE(again->geometry(), QRectF(5, 1, 40, 6));
}

void TestDesigner::pickerPutsExpressionsIntoMemoText()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    form.document().select(f.item(u"Memo_Title"_s));
    bool seen = false;
    // whenModal runs the lambda once the memo editor opens modally. The tool button clicked below
    // is what opens it.
    whenModal<Report::MemoEditorDialog>(this, [&](Report::MemoEditorDialog* dialog) {
        seen = true;
        auto* picker = dialog->findChild<QTreeWidget*>(u"expressionTreeWidget"_s);
        // Exactly one Qty node in the picker. Inserting it and then the Page# entry appends both,
        // in brackets, after the memo's text 标题.
        const QList<QTreeWidgetItem*> qty = picker->findItems(u"Qty"_s, Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(qty.size(), 1);
        picker->setCurrentItem(qty.first());
        dialog->findChild<QPushButton*>(u"insertExpressionButton"_s)->click();
        const QList<QTreeWidgetItem*> page = picker->findItems(u"Page#"_s, Qt::MatchStartsWith | Qt::MatchRecursive);
        picker->setCurrentItem(page.first());
        dialog->findChild<QPushButton*>(u"insertExpressionButton"_s)->click();
        dialog->accept();
    });
    // The tool button inside the text property's editor opens the memo editor.
    editor(form, u"text"_s)->findChild<QToolButton*>()->click();
    QVERIFY(seen);
    QCOMPARE(f.report.FindMemo(u"Memo_Title"_s)->text(), u"标题[DataSet1.\"Qty\"][Page#]"_s);
    // A double click opens the same editor on the object's text; cancelling changes nothing.
    QString shown;
    whenModal<Report::MemoEditorDialog>(this, [&](Report::MemoEditorDialog* dialog) {
        shown = dialog->text();
        dialog->insertExpression(u"Date"_s);
        dialog->reject();
    });
    QTest::mouseDClick(
        form.canvas(), Qt::LeftButton, {}, form.canvas()->itemRect(f.item(u"Memo_Title"_s)).center().toPoint());
    QCOMPARE(shown, u"标题[DataSet1.\"Qty\"][Page#]"_s);
    QCOMPARE(f.report.FindMemo(u"Memo_Title"_s)->text(), shown);
    // Only the accepted dialog made an undo step; the cancelled one added none.
    QCOMPARE(form.document().undoStack()->count(), 1);
}

void TestDesigner::dataPaneListsTheTenDataSets()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(emptyTemplate(), &error), qPrintable(error));
    TRMDesignerForm form(f.report);
    auto* pane = form.findChild<Report::DataPane*>();
    // Ten top-level entries, one per data set, whether or not a source is attached.
    QCOMPARE(pane->topLevelItemCount(), 10);
    QCOMPARE(pane->topLevelItem(0)->text(0), u"DataSet1"_s);
    // DataSet1's fields come in fill order, Name then Qty.
    QCOMPARE(pane->topLevelItem(0)->childCount(), 2);
    QCOMPARE(pane->topLevelItem(0)->child(1)->text(0), u"Qty"_s);
    // DataSet2 is known but holds no data; DataSet10 is not even attached.
    QCOMPARE(pane->topLevelItem(1)->childCount(), 0);
    QVERIFY(pane->topLevelItem(9)->text(0).startsWith(u"DataSet10"_s));
    // Dropping outside every band makes nothing.
    QVERIFY(!dropField(form, u"DataSet1"_s, u"Name"_s, QPointF(2, 2)));
}

void TestDesigner::objectsDrawWithTheTasksData_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("drawn");
    // A field of a data set with rows evaluates on its first row. Otherwise the expression is
    // shown in brackets as written. The count is always source 0's rows in the drawing context.
    QTest::newRow("field of a data set with rows: its first row") << u"DataSet1.\"Name\""_s << u"苹果 / 2 rows"_s;
    QTest::newRow("field of a data set without data: as written")
        << u"DataSet2.\"Code\""_s << u"[DataSet2.\"Code\"] / 0 rows"_s;
    QTest::newRow("unknown field: as written") << u"DataSet1.\"Nope\""_s << u"[DataSet1.\"Nope\"] / 2 rows"_s;
    QTest::newRow("variable of a dialog page: its name") << u"Customer"_s << u"[Customer] / 0 rows"_s;
}

void TestDesigner::objectsDrawWithTheTasksData()
{
    QFETCH(QString, expression);
    QFETCH(QString, drawn);
    // Registered for each row; the factory then offers the probe kind like any built-in kind.
    Report::ItemFactory::registerKind(u"ProbeForTest"_s, u"测试"_s, [] { return new ProbeItem; });
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::Item* probe = form.document().addItem(
        u"ProbeForTest"_s, f.report.reportTemplate()->findBand(u"MasterData1"_s), QRectF(50, 0, 40, 5));
    // changeProperty reaches the probe because addItem left it selected.
    QVERIFY(form.document().changeProperty("expression", expression));
    // Cleared so that a value left from an earlier row cannot pass.
    ProbeItem::lastDrawn.clear();
    // grab forces the canvas to paint, which runs the probe's produce.
    form.canvas()->grab();
    QCOMPARE(ProbeItem::lastDrawn, drawn);
    QCOMPARE(probe->property("expression").toString(), expression); // drawn from a copy, the object is as it was
}

// --- editing ------------------------------------------------------------------------------------

void TestDesigner::mouseEdits_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("grip");
    QTest::addColumn<QPointF>("moveMm");
    QTest::addColumn<QString>("band");
    QTest::addColumn<QRectF>("geometry");

    // Memo_Title is at (10, 2) 50 x 8 mm in PageHeader1 (20 mm high); the grid is 1 mm. The moves keep clear of
    // half millimetres, where mouse positions in whole pixels could round either way.
    QTest::newRow("drag moves and snaps to the grid")
        << u"Memo_Title"_s << u"inside"_s << QPointF(10.2, 3.2) << u"PageHeader1"_s << QRectF(20, 5, 50, 8);
    // The bottom-right corner at 60, 10 plus 5.2, 2.8 lands on 65.2, 12.8 and snaps to 65, 13,
    // which gives 55 x 11.
    QTest::newRow("corner handle resizes and snaps")
        << u"Memo_Title"_s << u"bottomRight"_s << QPointF(5.2, 2.8) << u"PageHeader1"_s << QRectF(10, 2, 55, 11);
    // The top-left corner at 10, 2 moves to 6, 3 while 60, 10 stays put, which gives 54 x 7.
    QTest::newRow("top-left handle keeps the far corner")
        << u"Memo_Title"_s << u"topLeft"_s << QPointF(-4, 1) << u"PageHeader1"_s << QRectF(6, 3, 54, 7);
    // 10 - 30 would be -20; the item stops at 0.
    QTest::newRow("cannot leave the band's left edge")
        << u"Memo_Title"_s << u"inside"_s << QPointF(-30, 0) << u"PageHeader1"_s << QRectF(0, 2, 50, 8);
    // The new top is measured within MasterData1, not the header.
    QTest::newRow("dropped over the next band moves into it")
        << u"Memo_Title"_s << u"inside"_s << QPointF(0, 24.3) << u"MasterData1"_s << QRectF(10, 1, 50, 8);
    // The 20 mm band plus 5.2 mm snaps to 25 mm.
    QTest::newRow("a band's lower edge sets its height")
        << u"PageHeader1"_s << u"bandEdge"_s << QPointF(0, 5.2) << QString() << QRectF(0, 0, 0, 25);
}

void TestDesigner::mouseEdits()
{
    QFETCH(QString, target);
    QFETCH(QString, grip);
    QFETCH(QPointF, moveMm);
    QFETCH(QString, band);
    QFETCH(QRectF, geometry);
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignCanvas* canvas = form.canvas();
    const double s = canvas->scale();
    const QByteArray before = f.state();

    QPointF from;
    if (grip == u"bandEdge"_s) {
        const QRectF r = canvas->bandRect(f.report.reportTemplate()->findBand(target));
        // Grabs the band's lower edge 5 px left of its right end.
        from = QPointF(r.right() - 5, r.bottom());
    } else {
        Report::Item* item = f.item(target);
        form.document().select(item);
        const QRectF r = canvas->itemRect(item);
        // "inside" grabs 10 px into the item, away from the handles; bottomRight grabs that
        // corner, and any other grip the top-left one.
        from = grip == u"inside"_s     ? r.topLeft() + QPointF(10, 10)
            : grip == u"bottomRight"_s ? r.bottomRight()
                                       : r.topLeft();
    }
    // moveMm is turned into pixels with the canvas scale.
    drag(canvas, from, from + moveMm * s);

    if (band.isEmpty()) {
        // For a band row, the height in geometry is the expected band height.
        QCOMPARE(f.report.reportTemplate()->findBand(target)->height(), geometry.height());
    } else {
        Report::Item* item = f.item(target);
        QCOMPARE(form.document().bandOf(item)->name(), band);
        QCOMPARE(item->geometry(), geometry);
    }
    // The whole drag is one step.
    QCOMPARE(form.document().undoStack()->count(), 1);
    trigger(form, u"undoAction"_s);
    // After one undo the serialised template must match the state from before the drag.
    QCOMPARE(f.state(), before);
}

void TestDesigner::dragDrawsObjectWhereItIs()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignCanvas* canvas = form.canvas();
    Report::Item* title = f.item(u"Memo_Title"_s);
    const QRectF before = canvas->itemRect(title);
    // Counts pixels darker than a gray of 0x60 inside area. The area is shrunk by 2 px on each
    // side, so pixels on its edge are left out.
    auto darkPixels = [](const QImage& image, const QRectF& area) {
        int count = 0;
        const QRect r = area.toRect().adjusted(2, 2, -2, -2);
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                count += qGray(image.pixel(x, y)) < 0x60 ? 1 : 0;
            }
        }
        return count;
    };
    QVERIFY(darkPixels(canvas->grab().toImage(), before) > 0); // the title's text
    // Mid-drag, 60 mm to the right: the text is drawn at the new place only.
    const QPointF from = before.topLeft() + QPointF(10, 10);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(canvas, (from + QPointF(30, 0)).toPoint());
    // The second move goes 60 mm to the right; the first is a small step that starts the drag.
    QTest::mouseMove(canvas, (from + QPointF(60 * canvas->scale(), 0)).toPoint());
    const QImage during = canvas->grab().toImage();
    const QRectF after = canvas->itemRect(title);
    QVERIFY(after.left() > before.right());
    // Nothing dark remains at the old spot mid-drag, so the item is drawn only where it is going.
    QCOMPARE(darkPixels(during, before), 0);
    QVERIFY(darkPixels(during, after) > 0);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, (from + QPointF(60 * canvas->scale(), 0)).toPoint());
    // 10 + 60 mm, already on the grid, so no snapping changes it.
    QCOMPARE(title->left(), 70.0);
}

void TestDesigner::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRectF>("geometry"); // of Memo_Title, (10, 2) 50 x 8 before; empty: deleted

    QTest::newRow("right moves by the grid") << int(Qt::Key_Right) << 0 << QRectF(11, 2, 50, 8);
    QTest::newRow("up moves by the grid") << int(Qt::Key_Up) << 0 << QRectF(10, 1, 50, 8);
    // Ctrl moves 0.1 mm, so 10 - 0.1 gives 9.9, which is compared fuzzily below.
    QTest::newRow("ctrl nudges by 0.1 mm") << int(Qt::Key_Left) << int(Qt::ControlModifier) << QRectF(9.9, 2, 50, 8);
    QTest::newRow("shift+right widens") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QRectF(10, 2, 51, 8);
    QTest::newRow("shift+up lowers the height") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << QRectF(10, 2, 50, 7);
    QTest::newRow("delete removes") << int(Qt::Key_Delete) << 0 << QRectF();
}

void TestDesigner::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QRectF, geometry);
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    QTest::mouseClick(
        form.canvas(), Qt::LeftButton, {}, form.canvas()->itemRect(f.item(u"Memo_Title"_s)).center().toPoint());
    // The click on the memo's centre selected it, so the key acts on Memo_Title.
    QTest::keyClick(form.canvas(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (geometry.isNull()) {
        QVERIFY(!f.item(u"Memo_Title"_s));
        QVERIFY(form.document().selection().isEmpty());
    } else {
        // Compared fuzzily because 9.9 comes from a floating-point subtraction.
        QVERIFY(qFuzzyCompare(f.item(u"Memo_Title"_s)->left(), geometry.left()));
        QCOMPARE(f.item(u"Memo_Title"_s)->geometry().size(), geometry.size());
        QCOMPARE(f.item(u"Memo_Title"_s)->top(), geometry.top());
    }
    // Each key press is one undo step, so one undo restores (10, 2) 50 x 8, even after the delete.
    trigger(form, u"undoAction"_s);
    QCOMPARE(f.item(u"Memo_Title"_s)->geometry(), QRectF(10, 2, 50, 8));
}

void TestDesigner::rubberBandAndCtrlClickSelectMany()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignCanvas* canvas = form.canvas();
    const QRectF header = canvas->bandRect(f.report.reportTemplate()->findBand(u"PageHeader1"_s));
    const QRectF data = canvas->bandRect(f.report.reportTemplate()->findBand(u"MasterData1"_s));
    // From empty header space down across both objects.
    drag(canvas, header.topRight() + QPointF(-5, 2), data.bottomLeft() + QPointF(5, -2));
    QCOMPARE(form.document().selection().size(), 2);
    // Ctrl+click takes one out again; the alignment lines the rest up with the first selected.
    QTest::mouseClick(
        canvas, Qt::LeftButton, Qt::ControlModifier, canvas->itemRect(f.item(u"Name"_s)).center().toPoint());
    // Ctrl+click removed Name and left only Memo_Title selected.
    QCOMPARE(form.document().selection(), QList<QObject*>({f.item(u"Memo_Title"_s)}));
    QTest::mouseClick(
        canvas, Qt::LeftButton, Qt::ShiftModifier, canvas->itemRect(f.item(u"Name"_s)).center().toPoint());
    // Shift+click added Name back after Memo_Title, so Memo_Title is the first selected and Name
    // moves to its left edge at 10 mm.
    trigger(form, u"alignLeftAction"_s);
    QCOMPARE(f.item(u"Name"_s)->left(), 10.0);
    // Several selected objects take a property change together, as one step.
    QVERIFY(form.document().changeProperty("fontBold", u"true"_s, &error));
    QVERIFY(f.report.FindMemo(u"Name"_s)->fontBold() && f.report.FindMemo(u"Memo_Title"_s)->fontBold());
    // Two steps: the alignment and the bold change. Selecting is not a step.
    QCOMPARE(form.document().undoStack()->count(), 2);
    trigger(form, u"deleteAction"_s);
    QVERIFY(!f.item(u"Name"_s) && !f.item(u"Memo_Title"_s));
}

void TestDesigner::undoAndRedoWalkEveryStep()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignDocument& doc = form.document();
    Report::DesignCanvas* canvas = form.canvas();
    // states[0] is the opened template; each step appends the state after it, and that state must
    // differ from the one before.
    QList<QByteArray> states {f.state()};
    const std::function<void()> steps[] = {
        [&] { doc.addBand(Report::Band::ReportSummary); },
        [&] {
            doc.addItem(u"Rectangle"_s, f.report.reportTemplate()->findBand(u"MasterData1"_s), QRectF(50, 1, 20, 5));
        },
        [&] { QTest::keyClick(canvas, Qt::Key_Down); },
        [&] { QTest::keyClick(canvas, Qt::Key_Right, Qt::ControlModifier); },
        [&] {
            trigger(form, u"alignToGridAction"_s);
            // Down moved the rectangle 1 mm to y 2 and Ctrl+Right moved it 0.1 mm to x 50.1;
            // aligning to the grid brings x back to 50.
            QCOMPARE(doc.selectedItems().first()->geometry(), QRectF(50, 2, 20, 5));
        },
        [&] {
            doc.select(f.item(u"Memo_Title"_s));
            doc.changeProperty("text", u"新标题"_s);
        },
        [&] { doc.changeProperty("name", u"Heading"_s); },
        [&] {
            doc.clearSelection();
            // With nothing selected, the change goes to the page's orientation.
            doc.changeProperty("orientation", u"Landscape"_s);
        },
        [&] {
            // A5 is 148 x 210 mm, which is checked once the redo is done.
            doc.applyPageLayout(QPageLayout(
                QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF(5, 6, 7, 8), QPageLayout::Millimeter));
        },
        [&] {
            doc.select(f.report.reportTemplate()->findBand(u"PageHeader1"_s));
            doc.deleteSelection();
        },
    };
    for (const auto& step : steps) {
        step();
        states.append(f.state());
        QVERIFY(states.last() != states[states.size() - 2]);
    }
    QVERIFY(doc.isModified());
    // Each undo must give back the recorded state, walking from the newest state down to
    // states[0].
    for (qsizetype i = states.size() - 2; i >= 0; --i) {
        trigger(form, u"undoAction"_s);
        QCOMPARE(f.state(), states[i]);
    }
    QVERIFY(!doc.isModified()); // back at the opened state
    for (qsizetype i = 1; i < states.size(); ++i) {
        trigger(form, u"redoAction"_s);
        QCOMPARE(f.state(), states[i]);
    }
    // After the full redo, the deleted header and the renamed memo inside it are both gone.
    QVERIFY(!f.report.FindObject(u"PageHeader1"_s) && !f.report.FindObject(u"Heading"_s));
    QCOMPARE(f.report.reportTemplate()->pageSize(), QSizeF(148, 210));
    QCOMPARE(f.report.reportTemplate()->margins(), QMarginsF(5, 6, 7, 8));
}

void TestDesigner::copyPasteAndBandOrder()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    Report::DesignDocument& doc = form.document();
    doc.select(f.item(u"Memo_Title"_s));
    trigger(form, u"copyAction"_s);
    trigger(form, u"pasteAction"_s);
    // The pasted copy becomes the current object.
    auto* copy = qobject_cast<Report::MemoItem*>(doc.currentObject());
    QVERIFY(copy);
    // The copy gets the fresh name Memo1 and lands 2 mm right of and below the original's 10, 2.
    QCOMPARE(copy->name(), u"Memo1"_s);
    QCOMPARE(copy->text(), u"标题"_s);
    QCOMPARE(copy->geometry(), QRectF(12, 4, 50, 8));
    QCOMPARE(doc.bandOf(copy)->name(), u"PageHeader1"_s);
    // Cut from the header, pasted into the selected data band.
    trigger(form, u"cutAction"_s);
    QVERIFY(!f.item(u"Memo1"_s));
    doc.select(f.report.reportTemplate()->findBand(u"MasterData1"_s));
    trigger(form, u"pasteAction"_s);
    QCOMPARE(doc.bandOf(qobject_cast<Report::Item*>(doc.currentObject()))->name(), u"MasterData1"_s);
    // Three steps so far: paste, cut and paste again; copying makes no step.
    QCOMPARE(doc.undoStack()->count(), 3);
    // The selected object's band moves up; the first band stays first.
    trigger(form, u"bandUpAction"_s);
    QCOMPARE(f.report.reportTemplate()->bands().first()->name(), u"MasterData1"_s);
    trigger(form, u"bandUpAction"_s);
    QCOMPARE(doc.undoStack()->count(), 4);
    // Stacking: the pasted copy is drawn last in its band; sent back it comes first.
    Report::Band* header = f.report.reportTemplate()->findBand(u"PageHeader1"_s);
    doc.select(f.item(u"Memo_Title"_s));
    trigger(form, u"copyAction"_s);
    trigger(form, u"pasteAction"_s);
    Report::Item* pasted = doc.selectedItems().first();
    QCOMPARE(header->items().last(), pasted);
    trigger(form, u"sendToBackAction"_s);
    QCOMPARE(header->items().first(), pasted);
    trigger(form, u"bringToFrontAction"_s);
    QCOMPARE(header->items().last(), pasted);
    // Paste, send to back and bring to front bring 4 up to 7.
    QCOMPARE(doc.undoStack()->count(), 7);
    // A band picked by its caption grows with Shift+Down; plain arrows leave bands where they are.
    Report::Band* data = f.report.reportTemplate()->findBand(u"MasterData1"_s);
    const QRectF body = form.canvas()->bandRect(data);
    // 5 px above the band's body, near its right end, is where the click picks the band itself.
    QTest::mouseClick(form.canvas(), Qt::LeftButton, {}, QPoint(int(body.right()) - 5, int(body.top()) - 5));
    QCOMPARE(doc.selection(), QList<QObject*>({data}));
    QTest::keyClick(form.canvas(), Qt::Key_Down, Qt::ShiftModifier);
    // Shift+Down grows the band by one 1 mm step to 11.
    QCOMPARE(data->height(), 11.0);
    QTest::keyClick(form.canvas(), Qt::Key_Down);
    // Plain Down on a band makes no step, so the count stays at 7 plus the Shift+Down's one.
    QCOMPARE(doc.undoStack()->count(), 8);
}

void TestDesigner::refusesDuplicateAndEmptyNames()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    form.document().select(f.item(u"Memo_Title"_s));
    typeInto(editor<QLineEdit>(form, u"name"_s), u"name"_s); // "Name" exists (names ignore case)
    QCOMPARE(m_boxes.size(), 1);
    // The refusal comes as kind 3, the same kind as the failed save further down.
    QVERIFY(m_boxes.first().startsWith(u"3:"_s));
    typeInto(editor<QLineEdit>(form, u"name"_s), u"  "_s);
    QCOMPARE(m_boxes.size(), 2);
    QVERIFY(f.item(u"Memo_Title"_s));
    // Neither refused name became a change, and the field goes back to the kept name.
    QVERIFY(!form.document().isModified());
    QCOMPARE(editor<QLineEdit>(form, u"name"_s)->text(), u"Memo_Title"_s);
}

void TestDesigner::longTextShowsItsBeginning()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    const QString text = u"合计数量：[Sum(DataSet1.\"Qty\")]  平均单价：[Format(Avg(DataSet1.\"Qty\"), \"0.00\")]"_s;
    form.document().select(f.item(u"Memo_Title"_s));
    typeInto(editor<QLineEdit>(form, u"text"_s), text);
    form.document().select(f.item(u"Memo_Title"_s));
    auto* edit = editor<QLineEdit>(form, u"text"_s);
    QVERIFY(edit);
    QCOMPARE(edit->text(), text);
    // The text is wider than the field, so which end shows depends on where the cursor is.
    QVERIFY(edit->fontMetrics().horizontalAdvance(text) > edit->width()); // wider than its field
    // A cursor at 0 means the field shows the text's start, not its end.
    QCOMPARE(edit->cursorPosition(), 0);
}

void TestDesigner::undoKeepsTemplateWhenStateDoesNotReadBack()
{
    Report::ItemFactory::registerKind(u"OddForTest"_s, u"测试"_s, [] { return new OddItem; });
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm form(f.report);
    Report::DesignDocument& doc = form.document();
    // Adding the odd item first puts it into the state recorded before the text change.
    QVERIFY(doc.addItem(u"OddForTest"_s, f.report.reportTemplate()->findBand(u"MasterData1"_s), QRectF(50, 0, 10, 5)));
    doc.select(f.item(u"Name"_s));
    QVERIFY(doc.changeProperty("text", u"改过"_s));
    const QByteArray before = f.state();
    doc.undoStack()->undo(); // its "before" state holds the odd item and does not read back
    // The undo is refused whole: the template stays byte for byte as it was after the change, with
    // both bands and the new text.
    QCOMPARE(f.state(), before);
    QCOMPARE(f.report.reportTemplate()->bands().size(), 2);
    QCOMPARE(f.report.FindMemo(u"Name"_s)->text(), u"改过"_s);
}

// --- saving and closing -------------------------------------------------------------------------

void TestDesigner::closeAsksAboutUnsavedChanges_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("fileText"); // Memo_Title's text in the file afterwards
    QTest::addColumn<QString>("memoryText"); // and in the report's template

    // The answers are button values handed to the hook, in the order the boxes appear.
    QTest::newRow("yes saves") << true << MsgBox::Yes << true << u"改过"_s << u"改过"_s;
    QTest::newRow("no drops the changes") << true << MsgBox::No << true << u"标题"_s << u"标题"_s;
    QTest::newRow("cancel stays open") << true << MsgBox::Cancel << false << u"标题"_s << u"改过"_s;
    // The 0 is never used, because no box appears for an unchanged document.
    QTest::newRow("unchanged closes without asking") << false << 0 << true << u"标题"_s << u"标题"_s;
}

void TestDesigner::closeAsksAboutUnsavedChanges()
{
    QFETCH(bool, change);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(QString, fileText);
    QFETCH(QString, memoryText);
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    if (change) {
        form.document().select(f.item(u"Memo_Title"_s));
        QVERIFY(form.document().changeProperty("text", u"改过"_s));
    }
    m_answers = {answer};
    form.close();
    QCOMPARE(m_boxes.size(), change ? 1 : 0);
    if (change) {
        // Kind 5, asking about the report under its file name.
        QCOMPARE(m_boxes.first(), u"5:报表“报表.rmf”已修改，是否保存？"_s);
    }
    QCOMPARE(form.isVisible(), !closed);
    TRMReport reloaded;
    QVERIFY2(reloaded.LoadFromFile(f.file, &error), qPrintable(error));
    // The file shows whether the answer saved; the in-memory text shows whether the change was
    // dropped or kept.
    QCOMPARE(reloaded.FindMemo(u"Memo_Title"_s)->text(), fileText);
    QCOMPARE(f.report.FindMemo(u"Memo_Title"_s)->text(), memoryText);
}

void TestDesigner::failedSaveKeepsChangesAndStaysOpen()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error, u"gone/报表.rmf"_s), qPrintable(error));
    // The file's folder is removed after loading, so the save has nowhere to write.
    QVERIFY(QDir(f.dir.filePath(u"gone"_s)).removeRecursively());
    TRMDesignerForm form(f.report);
    form.show();
    form.document().select(f.item(u"Memo_Title"_s));
    QVERIFY(form.document().changeProperty("text", u"改过"_s));
    trigger(form, u"saveAction"_s);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith(u"3:保存报表失败"_s), qPrintable(m_boxes.first()));
    QVERIFY(form.document().isModified());
    // "Yes, save" on close fails the same way: the designer stays open with the changes.
    m_answers = {MsgBox::Yes};
    form.close();
    QVERIFY(form.isVisible());
    QCOMPARE(f.report.FindMemo(u"Memo_Title"_s)->text(), u"改过"_s);
    // Neither failed save created the file or its folder again.
    QVERIFY(!QFile::exists(f.file));
}

void TestDesigner::unnamedReportAsksWhereToSave()
{
    // A report that holds a template but no file (cleared, then built in the designer).
    Fixture f;
    QString error;
    QVERIFY2(f.load(emptyTemplate(), &error), qPrintable(error));
    f.report.Clear();
    TRMDesignerForm form(f.report);
    form.show();
    QVERIFY(form.windowTitle().contains(u"未命名"_s));
    // Adding one band is the change to save; the report has no file name, so saving must ask for
    // one.
    form.document().addBand(Report::Band::ReportTitle);
    // Cancelling the file dialog saves nothing and keeps the changes.
    answerFileDialog(this, QString());
    QVERIFY(!form.save());
    QVERIFY(form.document().isModified());
    const QString target = f.dir.filePath(u"新报表"_s);
    // Answered without a suffix; the save adds ".rmf", as the next check shows.
    answerFileDialog(this, target);
    QVERIFY(form.save());
    QCOMPARE(f.report.fileName(), target + u".rmf"_s);
    QVERIFY(form.windowTitle().contains(u"新报表.rmf"_s));
    TRMReport reloaded;
    QVERIFY2(reloaded.LoadFromFile(target + u".rmf"_s, &error), qPrintable(error));
    QCOMPARE(reloaded.reportTemplate()->bands().size(), 1);
    // "Save as" moves the report to another file; later saves go there.
    const QString other = f.dir.filePath(u"另一个.rmf"_s);
    answerFileDialog(this, other);
    trigger(form, u"saveAsAction"_s);
    QCOMPARE(f.report.fileName(), other);
    QVERIFY(QFile::exists(other));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
}

void TestDesigner::saveWaitsForAnotherWriter()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    TRMDesignerForm& form = f.designer();
    form.document().select(f.item(u"Memo_Title"_s));
    QVERIFY(form.document().changeProperty("text", u"改过"_s));
    const QByteArray before = fileBytes(f.file);
    {
        // A download writing the template holds its lock throughout: the save gives up and changes nothing.
        FileLock download(f.file);
        QVERIFY(download.lock());
        // saveAs gives up while another holder has the lock and reports it in error, leaving the
        // file's bytes as they were.
        QVERIFY(!form.saveAs(f.file, &error));
        QVERIFY2(error.contains(u"正在被其他程序写入"_s), qPrintable(error));
        QCOMPARE(fileBytes(f.file), before);
        QVERIFY(form.document().isModified());
    }
    // Once it is done, the save goes through and leaves the template unlocked.
    QVERIFY2(form.saveAs(f.file, &error), qPrintable(error));
    // The lock taken for the save is released once it ends.
    QVERIFY(!FileLock::isFileInUse(f.file));
    QVERIFY(fileBytes(f.file).contains("改过"));
}

// --- preview, export and the design hook --------------------------------------------------------

void TestDesigner::previewShowsTaskDataWithoutDesignButton()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    // pbDesign is on before the preview, so the check below shows the designer's preview hid it
    // and then gave it back.
    f.report.setPreviewButton(TRMReport::pbDesign, true);
    TRMDesignerForm form(f.report);
    form.show();
    form.document().select(f.item(u"Memo_Title"_s));
    QVERIFY(form.document().changeProperty("text", u"未保存的标题"_s)); // the preview shows unsaved work too
    bool seen = false;
    // The preview opens modally; the lambda checks it and leaves it through its exit action.
    whenModal<TRMPreviewForm>(this, [&](TRMPreviewForm* preview) {
        seen = true;
        QVERIFY(!preview->findChild<QAction*>(u"designAction"_s)->isVisible());
        QCOMPARE(preview->pageCount(), 1);
        trigger(*preview, u"exitAction"_s);
    });
    trigger(form, u"previewAction"_s);
    QVERIFY(seen);
    // The prepared report reflects DataSet1's rows and the unsaved title.
    QCOMPARE(ReportTestData::texts(f.report.preparedReport(), u"Name"_s), QStringList({u"苹果"_s, u"梨"_s}));
    QCOMPARE(ReportTestData::texts(f.report.preparedReport(), u"Memo_Title"_s), QStringList {u"未保存的标题"_s});
    QVERIFY(f.report.previewButtons() & TRMReport::pbDesign); // given back afterwards

    // A template that does not prepare says why and shows no preview.
    form.document().select(f.item(u"Name"_s));
    // An unknown field stops the report from preparing, so a box names the field and no preview
    // opens.
    QVERIFY(form.document().changeProperty("text", u"[DataSet1.\"NoSuchField\"]"_s));
    trigger(form, u"previewAction"_s);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().contains(u"NoSuchField"_s), qPrintable(m_boxes.first()));
}

void TestDesigner::exportsExcelAndOpensIt()
{
    Fixture f;
    QString error;
    QVERIFY2(f.load(twoBands(), &error), qPrintable(error));
    const QString openLog = f.dir.filePath(u"open.log"_s);
    // The test points the open step at this log file, then reads the opened path from it.
    qputenv("KORVANE_OPEN_LOG", openLog.toUtf8());
    TRMDesignerForm form(f.report);
    form.show();
    const QString xlsx = f.dir.filePath(u"导出"_s); // the suffix is added
    answerFileDialog(this, xlsx);
    trigger(form, u"export_xlsx_Action"_s);
    qunsetenv("KORVANE_OPEN_LOG");
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    // An xlsx file is a zip archive, so it starts with "PK". On failure the message lists the
    // folder's files.
    QVERIFY2(fileBytes(xlsx + u".xlsx"_s).startsWith("PK"), qPrintable(QDir(f.dir.path()).entryList().join(u' ')));
    QCOMPARE(QString::fromUtf8(fileBytes(openLog)).trimmed(), xlsx + u".xlsx"_s);
}

void TestDesigner::designHookOpensDesignerOnLoadedTemplate()
{
    Fixture f;
    QString error;
    // A fixture with a Price memo, loaded under the fixture's file name 报表.rmf.
    QVERIFY2(f.load(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    bool seen = false;
    whenModal<TRMDesignerForm>(this, [&](TRMDesignerForm* form) {
        seen = true;
        QVERIFY(form->windowTitle().contains(u"报表.rmf"_s));
        auto* tree = form->findChild<QTreeWidget*>(u"objectTreeWidget"_s);
        QCOMPARE(tree->findItems(u"Memo_Title"_s, Qt::MatchStartsWith | Qt::MatchRecursive).size(), 1);
        // The tree's first top-level item holds one child per band of the template.
        QCOMPARE(tree->topLevelItem(0)->childCount(), f.report.reportTemplate()->bands().size());
        // Picking in the tree selects on the canvas.
        tree->findItems(u"Price"_s, Qt::MatchStartsWith | Qt::MatchRecursive).first()->setSelected(true);
        QCOMPARE(form->document().currentObject(), f.report.FindObject(u"Price"_s));
        // Saves a screenshot of the designer only when the variable names a file.
        if (!qEnvironmentVariableIsEmpty("KORVANE_DESIGNER_SCREENSHOT")) {
            form->resize(1400, 900);
            QCoreApplication::processEvents();
            form->grab().save(qEnvironmentVariable("KORVANE_DESIGNER_SCREENSHOT"));
        }
        // Rejecting ends the modal designer, so DesignReport below returns.
        form->reject();
    });
    // No parent is given; the call returns once the designer has closed.
    QVERIFY2(f.report.DesignReport(nullptr, &error), qPrintable(error));
    QVERIFY(seen);
    QVERIFY(m_boxes.isEmpty());
}

QTEST_MAIN(TestDesigner)
#include "tst_designer.moc"
