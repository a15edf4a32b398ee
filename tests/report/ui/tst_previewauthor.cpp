// The preview and the designer as a report author uses them: page setup, a long prepare, saving in a format.
#include "../common/ReportTestData.h"
#include "ListFixture.h"
#include "UiTestHelpers.h"
#include "platform/ui/MessageBox.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/ui/PageSetup.h"
#include "report/ui/PageSetupDialog.h"
#include "report/ui/ReportUi.h"
#include "report/ui/TRMDesignerForm.h"
#include "report/ui/TRMPreviewForm.h"
#include "report/ui/designer/DesignDocument.h"
#include "util/TestUtil.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUndoStack>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using UiTestHelpers::answerFileDialog;
using UiTestHelpers::trigger;
using UiTestHelpers::whenModal;

namespace
{

// Snapshot of a template's page settings. The defaulted operator== compares every field, so one
// comparison tells whether a page setup changed the report at all.
struct PageState {
    QString paperName;
    QSizeF size;
    QMarginsF margins;
    int orientation;
    bool operator==(const PageState& other) const = default;
};

// Reads the paper name, width and height, margins and orientation. The orientation is cast to int
// so it fits the plain int field.
PageState pageState(const Report::ReportTemplate& t)
{
    return {t.paperName(), QSizeF(t.paperWidth(), t.paperHeight()), t.margins(), int(t.orientation())};
}

/// Presses OK on the next page-setup dialog after @p change.
void answerPageSetup(QObject* context, std::function<void(Report::PageSetupDialog*)> change = {})
{
    // The callback gets the dialog that whenModal hands it. It takes an optional screenshot of the
    // dialog as it opened, then applies the change, then presses OK. Going through OK runs the
    // dialog's own accept path, including its checks, instead of setting values behind its back.
    whenModal<Report::PageSetupDialog>(context, [change](Report::PageSetupDialog* dialog) {
        if (!qEnvironmentVariableIsEmpty("KORVANE_PAGE_SETUP_SCREENSHOT")) {
            dialog->grab().save(qEnvironmentVariable("KORVANE_PAGE_SETUP_SCREENSHOT"));
        }
        if (change) {
            change(dialog);
        }
        // Assumes the dialog has a QDialogButtonBox child that holds an OK button.
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

} // namespace

// Covers what a report author sees: page setup from preview and designer, a prepare that can be
// cancelled, saving by file name, zooming, wheel paging and designer undo.
class TestPreviewAuthor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void pageSetupStartsFromTheReport();
    void pageSetupAcceptedUnchangedChangesNothing();
    void pageSetupAppliesAChange();
    void pageSetupRefusesMarginsWithoutRoom();
    void longPrepareShowsProgressAndCancels();
    void saveChoosesTheFormatByTheName_data();
    void saveChoosesTheFormatByTheName();
    void zoomsByKeysWheelAndTypedPercent();
    void wheelGoesOnToTheNextPage();
    void designerUndoAsAnAuthorExpects();

private:
    // Message-box texts recorded by UiTestHelpers::recordBoxes. cleanup empties the list after
    // each test, so every test sees only its own boxes.
    QStringList m_boxes;
};

void TestPreviewAuthor::initTestCase()
{
    // The default queue's paper differs from the report's: a page setup started from the printer would show
    // Letter and put it into the report.
    qputenv("PRINTER", "PDFRAW");
    // Both variables point at the same queue. The next check confirms that Qt reports that queue
    // as the default printer.
    qputenv("LPDEST", "PDFRAW");
    QCOMPARE(QPrinterInfo::defaultPrinter().printerName(), u"PDFRAW"_s);
    // The generic PDF queue of scripts/start-cups.sh defaults to Letter.
    QVERIFY2(QPrinterInfo::defaultPrinter().defaultPageSize().id() != QPageSize::A4,
        "the default queue's paper must differ from the fixture's A4 for this test to mean something");
    ReportUi::init();
    // Recording is set up once for the whole run. The per-test emptying happens in cleanup.
    UiTestHelpers::recordBoxes(m_boxes);
}

void TestPreviewAuthor::cleanup()
{
    m_boxes.clear();
}

// Three margins are moved off the fixture's 10 mm and the left one is left alone. The spin boxes
// can then only show the template's values: left 10, top 12, right 14, bottom 16, on A4 at 210 ×
// 297.
void TestPreviewAuthor::pageSetupStartsFromTheReport()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error), qPrintable(error));
    Report::ReportTemplate& t = *f.report.reportTemplate();
    t.setTopMargin(12);
    t.setRightMargin(14);
    t.setBottomMargin(16);
    // The dialog is built straight from PageSetup::layoutOf, with no form around it. Only the
    // conversion from template to page layout is under test here.
    Report::PageSetupDialog dialog(Report::PageSetup::layoutOf(t));
    // Only the leading "A4" is compared, so any text after the paper name in the combo entry does
    // not matter.
    QCOMPARE(dialog.findChild<QComboBox*>(u"paperComboBox"_s)->currentText().left(2), u"A4"_s);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"paperWidthSpinBox"_s)->value(), 210.0);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"paperHeightSpinBox"_s)->value(), 297.0);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"leftMarginSpinBox"_s)->value(), 10.0);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"topMarginSpinBox"_s)->value(), 12.0);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"rightMarginSpinBox"_s)->value(), 14.0);
    QCOMPARE(dialog.findChild<QDoubleSpinBox*>(u"bottomMarginSpinBox"_s)->value(), 16.0);
}

void TestPreviewAuthor::pageSetupAcceptedUnchangedChangesNothing()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    const PageState before = pageState(*f.report.reportTemplate());
    // Page count and page state are recorded before the setup so both forms can be checked against
    // them.
    const int pages = f.report.preparedReport().pageCount();
    QCOMPARE(before.paperName, u"A4"_s);

    // In the preview: no second prepare, the same pages.
    {
        TRMPreviewForm form(f.report);
        form.show();
        // The address of the first prepared page. A prepare on the same paper would give the same
        // page count, so this address is what proves the pages were not prepared again.
        const Report::PreparedPage* firstPage = &f.report.preparedReport().pages().first();
        // No change callback is passed, so OK is pressed on the dialog exactly as it opened.
        answerPageSetup(this);
        trigger(form, u"pageSetupAction"_s);
        QVERIFY(pageState(*f.report.reportTemplate()) == before);
        QCOMPARE(f.report.preparedReport().pageCount(), pages);
        QCOMPARE(&f.report.preparedReport().pages().first(), firstPage); // not prepared again
    }
    // In the designer: no undo step, nothing to save.
    {
        // The preview form above is destroyed at the end of its block, so the designer opens on
        // the same report with no preview alive.
        TRMDesignerForm designer(f.report);
        designer.show();
        answerPageSetup(this);
        trigger(designer, u"pageSetupAction"_s);
        QVERIFY(pageState(*f.report.reportTemplate()) == before);
        // An accepted but unchanged setup must push no undo command and must not mark the document
        // modified.
        QCOMPARE(designer.document().undoStack()->count(), 0);
        QVERIFY(!designer.document().isModified());
    }
    // Neither form may have shown any message box along the way.
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
}

void TestPreviewAuthor::pageSetupAppliesAChange()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    const int pages = f.report.preparedReport().pageCount();
    TRMPreviewForm form(f.report);
    form.show();
    answerPageSetup(this, [](Report::PageSetupDialog* dialog) {
        auto* paper = dialog->findChild<QComboBox*>(u"paperComboBox"_s);
        // MatchStartsWith finds the A5 entry whatever text follows the name. setCurrentIndex alone
        // does not emit activated, the user-choice signal, so it is emitted by hand.
        const int a5 = paper->findText(u"A5"_s, Qt::MatchStartsWith);
        paper->setCurrentIndex(a5);
        emit paper->activated(a5);
        dialog->findChild<QDoubleSpinBox*>(u"topMarginSpinBox"_s)->setValue(20);
    });
    trigger(form, u"pageSetupAction"_s);
    const Report::ReportTemplate& t = *f.report.reportTemplate();
    // A5 portrait is 148 × 210 mm. Top becomes 20, while left keeps the fixture's 10.
    QCOMPARE(QSizeF(t.paperWidth(), t.paperHeight()), QSizeF(148, 210));
    QCOMPARE(t.topMargin(), 20.0);
    QCOMPARE(t.leftMargin(), 10.0);
    QVERIFY(f.report.preparedReport().pageCount() > pages); // prepared again on the smaller paper
    // The form's page count follows the newly prepared report.
    QCOMPARE(form.pageCount(), f.report.preparedReport().pageCount());
}

void TestPreviewAuthor::pageSetupRefusesMarginsWithoutRoom()
{
    // A4 is 210 mm wide, so left 150 plus right 60 equals 210 and leaves no width for content. OK
    // must be refused.
    Report::PageSetupDialog dialog(QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
    dialog.show();
    dialog.findChild<QDoubleSpinBox*>(u"leftMarginSpinBox"_s)->setValue(150);
    dialog.findChild<QDoubleSpinBox*>(u"rightMarginSpinBox"_s)->setValue(60);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(dialog.isVisible()); // stays open
    // Exactly one message box is shown, and its text is checked by prefix.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().startsWith(u"1:页边距太大"_s));
}

void TestPreviewAuthor::longPrepareShowsProgressAndCancels()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error, 2000), qPrintable(error));
    // The prepare holds at its second page until the test has seen the progress and pressed its cancel.
    QSemaphore hold;
    // DirectConnection runs the slot in the thread that emits pagePrepared. The acquire therefore
    // blocks the prepare itself; a queued connection would only block later, in the event loop.
    connect(
        &f.report,
        &TRMReport::pagePrepared,
        this,
        [&hold](int page) {
            // Page 1 is the prepare's second page, as the comment above says.
            if (page == 1) {
                hold.acquire();
            }
        },
        Qt::DirectConnection);
    bool seen = false;
    whenModal<QProgressDialog>(this, [&](QProgressDialog* progress) {
        const auto release = qScopeGuard([&hold] { hold.release(); }); // also when a check fails
        seen = true;
        QCOMPARE(progress->objectName(), u"prepareProgressDialog"_s);
        // The first of the two passes (total pages are printed) runs through every page before the hold: on a
        // busy machine that takes longer than QTRY's usual five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            progress->labelText().contains(u"已完成 2 页"_s) || progress->labelText().contains(u"已完成 1 页"_s),
            60000);
        if (!qEnvironmentVariableIsEmpty("KORVANE_PREPARE_SCREENSHOT")) {
            progress->grab().save(qEnvironmentVariable("KORVANE_PREPARE_SCREENSHOT"));
        }
        // The progress dialog's first QPushButton child is clicked as its cancel button. The scope
        // guard then releases the held prepare so it can notice the cancel.
        progress->findChild<QPushButton*>()->click();
    });
    // A cancelled prepare returns false, puts the cancel message in error and keeps no partial
    // pages.
    QVERIFY(!f.report.PrepareReport(&error));
    QVERIFY(seen);
    QCOMPARE(error, u"报表准备已取消"_s);
    QVERIFY(f.report.preparedReport().isEmpty());
    // And a prepare that is let run ends with its pages.
    disconnect(&f.report, &TRMReport::pagePrepared, this, nullptr);
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QVERIFY(f.report.preparedReport().pageCount() > 10);
}

void TestPreviewAuthor::saveChoosesTheFormatByTheName_data()
{
    QTest::addColumn<int>("filter"); // 0 prepared report, 1 PDF, 2 pictures, 3 text, 4 CSV
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("starts");

    // Each row gives the filter index picked in the dialog, the name typed, the file expected on
    // disk and that file's leading bytes. A suffix in the typed name wins over the filter: x.pdf
    // under the prepared-report filter is written as a PDF.
    QTest::newRow("a PDF name under the prepared-report filter") << 0 << u"x.pdf"_s << u"x.pdf"_s << QByteArray("%PDF");
    // An empty prefix matches any file (startsWith of an empty array is true). This row and the
    // .rmp row check only the written name.
    QTest::newRow("a text name under the PDF filter") << 1 << u"x.txt"_s << u"x.txt"_s << QByteArray();
    QTest::newRow("a CSV name, upper case") << 0 << u"x.CSV"_s << u"x.CSV"_s << QByteArray("\xEF\xBB\xBF");
    // With no suffix, the chosen filter decides the format and adds its suffix: x becomes x.pdf.
    QTest::newRow("no suffix: the filter's format") << 1 << u"x"_s << u"x.pdf"_s << QByteArray("%PDF");
    QTest::newRow("a prepared report") << 1 << u"x.rmp"_s << u"x.rmp"_s << QByteArray();
}

void TestPreviewAuthor::saveChoosesTheFormatByTheName()
{
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, starts);
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    TRMPreviewForm form(f.report);
    whenModal<QFileDialog>(
        this, [&](QFileDialog* dialog) { dialog->selectNameFilter(dialog->nameFilters().value(filter)); });
    answerFileDialog(this, dir.filePath(typed));
    trigger(form, u"saveAction"_s);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    // Exactly one file is written, under the expected name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {written});
    QFile file(dir.filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith(starts));
}

namespace
{

// Sends a wheel event at the centre of target with vertical angle delta. 120 is one notch, and
// negative values scroll down. sendEvent delivers it synchronously, so the effect can be checked
// as soon as the call returns.
void wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(
        at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Each zoom step moves by 0.25 around 1.0, as the checks show. The keys, Ctrl+wheel and typed
// percentages must all land on the same values.
void TestPreviewAuthor::zoomsByKeysWheelAndTypedPercent()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    TRMPreviewForm form(f.report);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.zoom(), 1.0);
    QTest::keyClick(&form, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(form.zoom(), 1.25);
    QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(form.zoom(), 1.0);
    // 1.0 to 1.25 again, with the key that shares "+" when Shift is not held.
    QTest::keyClick(&form, Qt::Key_Equal, Qt::ControlModifier); // "+" without Shift
    QCOMPARE(form.zoom(), 1.25);
    auto* viewport = form.findChild<QScrollArea*>(u"previewScrollArea"_s)->viewport();
    // Ctrl plus a wheel notch down zooms out one step (1.25 to 1.0). A notch up zooms back in.
    wheel(viewport, -120, Qt::ControlModifier);
    QCOMPARE(form.zoom(), 1.0);
    wheel(viewport, 120, Qt::ControlModifier);
    QCOMPARE(form.zoom(), 1.25);
    auto* zoom = form.findChild<QComboBox*>(u"zoomComboBox"_s);
    // The combo's text follows zoom changes made by keys and wheel.
    QCOMPARE(zoom->currentText(), u"125%"_s);
    zoom->lineEdit()->setText(u"150"_s);
    // setText does not emit editingFinished, so it is emitted by hand, as if the user left the
    // field.
    emit zoom->lineEdit()->editingFinished();
    QCOMPARE(form.zoom(), 1.5);
    // A trailing % is accepted too: "80%" gives 0.8.
    zoom->lineEdit()->setText(u"80%"_s);
    emit zoom->lineEdit()->editingFinished();
    QCOMPARE(form.zoom(), 0.8);
    // Text that is not a number leaves the zoom at its last value, 0.8.
    zoom->lineEdit()->setText(u"很大"_s);
    emit zoom->lineEdit()->editingFinished();
    QCOMPARE(form.zoom(), 0.8);
    QCOMPARE(form.currentPage(), 0); // zooming never turns a page
}

void TestPreviewAuthor::wheelGoesOnToTheNextPage()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    TRMPreviewForm form(f.report);
    // A 500-pixel-high window keeps the page taller than the viewport, which the next check needs.
    form.resize(800, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* scroll = form.findChild<QScrollArea*>(u"previewScrollArea"_s);
    QScrollBar* bar = scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0); // the page is taller than the window
    // Down through the first page: it scrolls, then the wheel at its end shows the second page from its top.
    int guard = 0;
    // The guard stops after 200 notches. A preview that never turns the page then fails at the
    // compare instead of looping forever.
    while (form.currentPage() == 0 && guard++ < 200) {
        wheel(scroll->viewport(), -120);
    }
    QCOMPARE(form.currentPage(), 1);
    // The next page opens scrolled to its top.
    QCOMPARE(bar->value(), 0);
    // Up at the top of the second page: the first page from its end.
    wheel(scroll->viewport(), 120);
    QCOMPARE(form.currentPage(), 0);
    // Going back, the previous page opens scrolled to its bottom.
    QCOMPARE(bar->value(), bar->maximum());
}

void TestPreviewAuthor::designerUndoAsAnAuthorExpects()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error), qPrintable(error));
    TRMDesignerForm designer(f.report);
    designer.show();
    QVERIFY(QTest::qWaitForWindowActive(&designer));
    // The undo tool button's geometry is taken before any change. The later compare can then show
    // the tool bar did not shift when undo became enabled.
    auto* undoButton = designer.findChild<QToolBar*>(u"designerToolBar"_s)
                           ->widgetForAction(designer.findChild<QAction*>(u"undoToolAction"_s));
    QVERIFY(undoButton);
    const QRect before = undoButton->geometry();
    designer.document().select(f.report.FindObject(u"Memo_Title"_s));
    QVERIFY2(designer.document().changeProperty("text", u"新标题"_s, &error), qPrintable(error));
    QVERIFY2(designer.document().changeProperty("left", u"5"_s, &error), qPrintable(error));
    QUndoStack* stack = designer.document().undoStack();
    // The undo text names the property as the property editor does.
    QCOMPARE(stack->undoText(), u"修改左"_s);
    QCOMPARE(stack->text(0), u"修改文本"_s);
    // Lets the tool bar process the enabled-state change before its geometry is compared.
    QApplication::processEvents();
    QCOMPARE(undoButton->geometry(), before); // the tool bar's buttons keep their place
    QVERIFY(designer.findChild<QAction*>(u"undoToolAction"_s)->isEnabled());
    QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier);
    // Starting at index 2 after two pushes: Ctrl+Z goes to 1 and Ctrl+Y back to 2. Ctrl+Z then
    // Ctrl+Shift+Z also ends at 2, so both redo shortcuts work.
    QCOMPARE(stack->index(), 1);
    QTest::keyClick(&designer, Qt::Key_Y, Qt::ControlModifier); // redo on Ctrl+Y too
    QCOMPARE(stack->index(), 2);
    QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(stack->index(), 2);
    designer.document().markSaved(); // close without the question
}

QTEST_MAIN(TestPreviewAuthor)
#include "tst_previewauthor.moc"
