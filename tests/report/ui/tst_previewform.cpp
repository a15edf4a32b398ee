/*
 * Drives the report preview and designer forms through their actions, keys and dialogs, using a
 * list fixture that prepares to three pages as the checks show. Most tests load a ListFixture,
 * usually prepare it, build a TRMPreviewForm on the report and trigger actions by object name.
 * Modal dialogs are answered by callbacks that are set up before the action that opens them.
 * Message-box texts collect in m_boxes, which is emptied after each test. Tests that replace
 * Report::uiHooks put the saved hooks back afterwards.
 */
#include "../common/ReportTestData.h"
#include "ListFixture.h"
#include "UiTestHelpers.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "report/ReportUiHooks.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"
#include "report/prepared/PreparedReport.h"
#include "report/ui/PreviewPageView.h"
#include "report/ui/ReportUi.h"
#include "report/ui/TRMDesignerForm.h"
#include "report/ui/TRMPreviewForm.h"
#include "report/ui/designer/DesignDocument.h"
#include "util/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrinter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using UiTestHelpers::answerFileDialog;
using UiTestHelpers::trigger;
using UiTestHelpers::whenModal;

class TestPreviewForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void navigates();
    void findsTextAcrossPages();
    void buttonsFollowTheReportsSwitches_data();
    void buttonsFollowTheReportsSwitches();
    void printsWithTheDialog();
    void cancelledPrintDialogPrintsNothing();
    void savesAndLoadsPreparedPages();
    void pageSetupPreparesAgain();
    void showReportIsModalAndExits();
    void designButtonOpensDesignerAndShowsItsWork();
    void previewHoldsNoPageWhileDesigning();
    void windowsFitOnTheScreen();
    void excelButtonExportsAndOpens_data();
    void excelButtonExportsAndOpens();
    void saveOffersTheExportFormats_data();
    void saveOffersTheExportFormats();

private:
    // Message-box texts recorded by UiTestHelpers::recordBoxes. They are cleared after every test.
    QStringList m_boxes;
};

void TestPreviewForm::initTestCase()
{
    ReportUi::init();
    UiTestHelpers::recordBoxes(m_boxes);
}

void TestPreviewForm::cleanup()
{
    m_boxes.clear();
}

void TestPreviewForm::navigates()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    TRMPreviewForm form(f.report);
    form.show();
    QCOMPARE(form.pageCount(), 3);
    QCOMPARE(form.findChild<QLabel*>(u"pageCountLabel"_s)->text().trimmed(), u"/ 3"_s);

    // Each step pairs an action name with the zero-based page expected after it, while the spin
    // box shows it one-based. Next on the last page and previous on the first page leave the page
    // unchanged.
    const struct {
        const char16_t* action;
        int page;
    } steps[] = {
        {u"nextPageAction", 1},
        {u"lastPageAction", 2},
        {u"nextPageAction", 2},
        {u"previousPageAction", 1},
        {u"firstPageAction", 0},
        {u"previousPageAction", 0},
    };
    for (const auto& step : steps) {
        trigger(form, QString::fromUtf16(step.action));
        QCOMPARE(form.currentPage(), step.page);
        QCOMPARE(form.findChild<QSpinBox*>(u"pageSpinBox"_s)->value(), step.page + 1);
    }
    // Spin box value 3 selects page index 2.
    form.findChild<QSpinBox*>(u"pageSpinBox"_s)->setValue(3);
    QCOMPARE(form.currentPage(), 2);
    // The keyboard pages too.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_PageUp);
    QCOMPARE(form.currentPage(), 1);
    QTest::keyClick(&form, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(form.currentPage(), 0);
    // Zoom changes the painted page's size.
    auto* view = form.findChild<QWidget*>(u"previewPageView"_s);
    const int width = view->width();
    form.setZoom(2.0);
    // Going to 2.0 zoom must widen the page view by more than half of its old width.
    QVERIFY(view->width() > width * 3 / 2);
    // "Page width" fits the page to the window and follows it when the window grows.
    auto* combo = form.findChild<QComboBox*>(u"zoomComboBox"_s);
    const int fitWidth = combo->findText(u"页宽"_s);
    combo->setCurrentIndex(fitWidth);
    // setCurrentIndex does not emit activated, so the user's choice of the page-width entry is
    // emitted by hand.
    emit combo->activated(fitWidth);
    auto* viewport = form.findChild<QScrollArea*>(u"previewScrollArea"_s)->viewport();
    QVERIFY2(
        qAbs(view->width() - viewport->width()) < 40, qPrintable(u"%1 %2"_s.arg(view->width()).arg(viewport->width())));
    const int fitted = view->width();
    // Widening the window by 300 pixels must widen the page by more than 200, showing that
    // page-width mode keeps following the window.
    form.resize(form.width() + 300, form.height());
    // Delivers the pending resize and relayout before the width is read.
    QCoreApplication::processEvents();
    QVERIFY(view->width() > fitted + 200);
}

void TestPreviewForm::findsTextAcrossPages()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    TRMPreviewForm form(f.report);
    form.show();
    form.findChild<QLineEdit*>(u"findLineEdit"_s)->setText(u"商品7"_s);
    // 商品7 on page 1, 商品70 on page 2, 商品71..79 on page 3, then back to the start.
    QList<int> pages;
    // Twelve finds: one hit on page 0, one on page 1, nine on page 2, then wrapping round to page
    // 0, as the expected list shows.
    for (int i = 0; i < 12; ++i) {
        trigger(form, u"findAction"_s);
        pages.append(form.currentPage());
        QCOMPARE(form.foundObjectName(), u"Name"_s);
    }
    QCOMPARE(pages, QList<int>({0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}));
    QVERIFY(m_boxes.isEmpty());

    form.findChild<QLineEdit*>(u"findLineEdit"_s)->setText(u"不存在的文字"_s);
    trigger(form, u"findAction"_s);
    // A miss shows exactly one box and clears the found object name.
    QCOMPARE(m_boxes, QStringList {u"2:找不到“不存在的文字”"_s});
    QVERIFY(form.foundObjectName().isEmpty());
}

void TestPreviewForm::buttonsFollowTheReportsSwitches_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QStringList>("hidden");

    // The standard set lacks the design and Excel buttons, so those actions must be hidden.
    const int standard = TRMReport::pbZoom | TRMReport::pbLoad | TRMReport::pbSave | TRMReport::pbPrint
        | TRMReport::pbFind | TRMReport::pbPageSetup | TRMReport::pbExit;
    QTest::newRow("standard buttons") << standard
                                      << QStringList {u"printAction"_s,
                                             u"findAction"_s,
                                             u"pageSetupAction"_s,
                                             u"loadAction"_s,
                                             u"saveAction"_s,
                                             u"exitAction"_s}
                                      << QStringList {u"designAction"_s, u"saveToExcelAction"_s};
    QTest::newRow("with Excel and design") << (standard | TRMReport::pbSaveToXLS | TRMReport::pbDesign)
                                           << QStringList {u"designAction"_s, u"saveToExcelAction"_s} << QStringList {};
    // With only the print flag set, the other actions are hidden.
    QTest::newRow("print only") << int(TRMReport::pbPrint) << QStringList {u"printAction"_s}
                                << QStringList {u"findAction"_s, u"exitAction"_s, u"saveAction"_s};
}

void TestPreviewForm::buttonsFollowTheReportsSwitches()
{
    QFETCH(int, buttons);
    QFETCH(QStringList, visible);
    QFETCH(QStringList, hidden);
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    // The switches are set before the form is constructed.
    f.report.setPreviewButtons(TRMReport::PreviewButtons(buttons));
    TRMPreviewForm form(f.report);
    for (const QString& name : visible) {
        // QAction::isVisible reflects setVisible, not whether a widget is on screen, so the form
        // does not need to be shown.
        QVERIFY2(form.findChild<QAction*>(name)->isVisible(), qPrintable(name));
    }
    for (const QString& name : hidden) {
        QVERIFY2(!form.findChild<QAction*>(name)->isVisible(), qPrintable(name));
    }
}

void TestPreviewForm::printsWithTheDialog()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    f.report.setShowPrintDialog(false); // the preview's print always asks
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"preview.pdf"_s);
    // A copy of the current hooks, put back right after the print action.
    const Report::UiHooks saved = Report::uiHooks();
    Report::UiHooks hooks = saved;
    int dialogs = 0;
    // Stands in for the print dialog. It counts its calls, checks that 3 pages are offered, and
    // then sets a PDF output file and the range 2 to 3, as a user would.
    hooks.printDialog = [&](QPrinter& printer, int pageCount, QWidget*) {
        ++dialogs;
        // On failure QCOMPARE returns from the function it sits in. Wrapping it in a void lambda
        // that is called at once lets it work inside this bool-returning hook.
        [&] { QCOMPARE(pageCount, 3); }();
        printer.setOutputFileName(pdf); // the user "chooses" a PDF file and pages 2-3
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        return true;
    };
    Report::setUiHooks(hooks);
    TRMPreviewForm form(f.report);
    trigger(form, u"printAction"_s);
    Report::setUiHooks(saved);
    QCOMPARE(dialogs, 1);
    // The preview asked through the dialog even though the flag was false, and it left the flag
    // unchanged.
    QVERIFY(!f.report.showPrintDialog());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    const QString text = ReportTestData::pdfText(pdf);
    // Pages 2 and 3 appear in the PDF and page 1 does not, so the chosen range was used.
    QVERIFY2(text.contains(u"第2页 共3页"_s) && text.contains(u"第3页 共3页"_s), qPrintable(text));
    QVERIFY(!text.contains(u"第1页"_s));
}

void TestPreviewForm::cancelledPrintDialogPrintsNothing()
{
    // The real print dialog: closing it with Cancel prints nothing and is no error.
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    f.report.setShowPrintDialog(true);
    bool seen = false;
    // A zero-delay timer fires from the event loop that the print dialog's exec runs. At that
    // point activeModalWidget is the dialog, and it is checked by class name.
    QTimer::singleShot(0, this, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = dialog->inherits("QPrintDialog");
            dialog->reject();
        }
    });
    // Cancelling the dialog still returns true: nothing is printed and no error is reported.
    QVERIFY2(f.report.PrintPreparedReport(&error), qPrintable(error));
    QVERIFY(seen);
}

void TestPreviewForm::savesAndLoadsPreparedPages()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    TRMPreviewForm form(f.report);
    QVERIFY2(form.savePreparedReport(dir.filePath(u"saved.rmp"_s), &error), qPrintable(error));
    // The Name texts are captured before the clear so the loaded pages can be compared with them.
    const QStringList names = ReportTestData::texts(f.report.preparedReport(), u"Name"_s);
    f.report.preparedReport().clear();
    form.setCurrentPage(0);
    // After the clear the form reports no pages.
    QCOMPARE(form.pageCount(), 0);
    QVERIFY2(form.loadPreparedReport(dir.filePath(u"saved.rmp"_s), &error), qPrintable(error));
    QCOMPARE(form.pageCount(), 3);
    QCOMPARE(ReportTestData::texts(f.report.preparedReport(), u"Name"_s), names);
}

void TestPreviewForm::pageSetupPreparesAgain()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    TRMPreviewForm form(f.report);
    // The test starts on the last page so that the reset to page 0 after re-preparing can be seen.
    form.setCurrentPage(2);
    // A4 landscape with wider margins holds fewer rows: the 100 rows need more pages.
    const QPageLayout layout(
        QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(20, 15, 20, 15), QPageLayout::Millimeter);
    QVERIFY2(form.applyPageLayout(layout, &error), qPrintable(error));
    QCOMPARE(f.report.preparedReport().pages().first().size, QSizeF(297, 210));
    QVERIFY2(form.pageCount() > 3, qPrintable(QString::number(form.pageCount())));
    QCOMPARE(form.currentPage(), 0);
    QCOMPARE(
        ReportTestData::objects(f.report.preparedReport().pages().first(), u"Memo_Title"_s).first()->rect.topLeft(),
        QPointF(20, 15));
}

void TestPreviewForm::showReportIsModalAndExits()
{
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error), qPrintable(error));
    bool seen = false;
    // Waits for the preview: on a busy machine the prepare before it runs the event loop for a while.
    whenModal<TRMPreviewForm>(this, [&](TRMPreviewForm* form) {
        seen = true;
        trigger(*form, u"nextPageAction"_s);
        trigger(*form, u"nextPageAction"_s);
        if (!qEnvironmentVariableIsEmpty("KORVANE_PREVIEW_SCREENSHOT")) {
            form->resize(1000, 700);
            form->setCurrentPage(0);
            form->findChild<QLineEdit*>(u"findLineEdit"_s)->setText(u"商品12"_s);
            trigger(*form, u"findAction"_s);
            form->grab().save(qEnvironmentVariable("KORVANE_PREVIEW_SCREENSHOT"));
        }
        trigger(*form, u"exitAction"_s);
    });
    // With a null parent, ShowReport prepares, runs the preview modally and returns once the exit
    // action closes it.
    QVERIFY2(f.report.ShowReport(nullptr, &error), qPrintable(error));
    QVERIFY(seen);
    QCOMPARE(f.report.preparedReport().pageCount(), 3); // ShowReport prepares first
}

void TestPreviewForm::designButtonOpensDesignerAndShowsItsWork()
{
    // On a copy: the designer saves over the template it was opened from.
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"清单.rmf"_s);
    QVERIFY(QFile::copy(TestUtil::fixture(u"report/list.rmf"_s), copy));
    // The copy is made owner-readable and writable so the designer's save can overwrite it.
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    ListFixture f;
    QString error;
    // The fixture is loaded first, then its template is replaced by the copy, so the designer
    // saves to the copy.
    QVERIFY2(f.load(&error) && f.report.LoadFromFile(copy, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    f.report.setPreviewButton(TRMReport::pbDesign, true);
    TRMPreviewForm form(f.report);
    form.show();
    form.setCurrentPage(2);
    bool seen = false;
    whenModal<TRMDesignerForm>(this, [&](TRMDesignerForm* designer) {
        seen = true;
        designer->document().select(f.report.FindObject(u"Memo_Title"_s));
        QVERIFY(designer->document().changeProperty("text", u"新的标题"_s));
        trigger(*designer, u"saveAction"_s);
        // The designer is closed after its save. The preview then re-prepares from the changed
        // template.
        designer->reject();
    });
    trigger(form, u"designAction"_s);
    QVERIFY(seen);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    // The preview shows the template as it now is, from the first page.
    QCOMPARE(form.currentPage(), 0);
    QCOMPARE(form.pageCount(), 3);
    QCOMPARE(
        ReportTestData::texts(f.report.preparedReport().pages().first(), u"Memo_Title"_s), QStringList {u"新的标题"_s});
    // A fresh report loaded from disk proves the save reached the file, not just memory.
    TRMReport saved;
    QVERIFY2(saved.LoadFromFile(copy, &error), qPrintable(error));
    QCOMPARE(saved.FindMemo(u"Memo_Title"_s)->text(), u"新的标题"_s);
}

void TestPreviewForm::previewHoldsNoPageWhileDesigning()
{
    // The zoom box has the focus in an active preview; the designer takes it, and leaving the zoom box shows
    // the page again. The report is prepared again once the designer closes (its pages go first), while the
    // progress window lets the preview paint: a page kept then was painted from freed memory.
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    f.report.setPreviewButton(TRMReport::pbDesign, true);
    TRMPreviewForm form(f.report);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QLineEdit* zoomEdit = form.findChild<QComboBox*>(u"zoomComboBox"_s)->lineEdit();
    zoomEdit->setFocus();
    auto* view = form.findChild<Report::PreviewPageView*>(u"previewPageView"_s);
    // The sizeHint of a fresh PreviewPageView stands for "no page shown". The view must differ
    // from it while a page is shown.
    const QSize pageShown = view->sizeHint();
    const QSize noPage = Report::PreviewPageView().sizeHint();
    QVERIFY(pageShown != noPage);

    const Report::UiHooks hooks = Report::uiHooks();
    const auto restore = qScopeGuard([hooks] { Report::setUiHooks(hooks); });
    Report::UiHooks watching = hooks;
    QList<QSize> atPrepare;
    // Wraps the current prepare hook. It records the view's sizeHint when a prepare starts and
    // then delegates to the saved hook.
    watching.prepare = [&](TRMReport& report, const std::function<bool(QString*)>& work, QString* why) {
        atPrepare << view->sizeHint();
        return hooks.prepare(report, work, why);
    };
    Report::setUiHooks(watching);
    QSize whileDesigning;
    whenModal<TRMDesignerForm>(this, [&](TRMDesignerForm* designer) {
        // QTRY_VERIFY is used because the focus moves away from the zoom box asynchronously once
        // the designer opens.
        QTRY_VERIFY(!zoomEdit->hasFocus());
        whileDesigning = view->sizeHint();
        designer->reject();
    });
    trigger(form, u"designAction"_s);
    QCOMPARE(whileDesigning, noPage);
    // Exactly one prepare runs after the designer closes, and when it starts the view holds no
    // page.
    QCOMPARE(atPrepare, QList<QSize> {noPage});
    // Once prepared again, the view shows a page of the same size as before.
    QCOMPARE(view->sizeHint(), pageShown);
}

void TestPreviewForm::windowsFitOnTheScreen()
{
    // The test screen (800x600) is smaller than both windows' usual sizes: they shrink to it instead of opening
    // with their bottom rows and right edge off-screen.
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TRMPreviewForm preview(f.report);
    TRMDesignerForm designer(f.report);
    // The same checks are run for the preview and then the designer, each shown and closed in
    // turn.
    for (QDialog* window : {static_cast<QDialog*>(&preview), static_cast<QDialog*>(&designer)}) {
        window->show();
        QVERIFY2(area.contains(window->geometry()), qPrintable(window->objectName()));
        // The window's height is the available screen height minus ScreenFit::FrameAllowance.
        QCOMPARE(window->height(), area.height() - ScreenFit::FrameAllowance.height());
        window->close();
    }
}

void TestPreviewForm::excelButtonExportsAndOpens_data()
{
    QTest::addColumn<QString>("chosen"); // in the file dialog; empty: cancelled
    QTest::addColumn<QString>("written");
    QTest::newRow("suffix added") << u"清单"_s << u"清单.xlsx"_s;
    QTest::newRow("suffix kept") << u"清单.XLSX"_s << u"清单.XLSX"_s;
    QTest::newRow("cancelled") << QString() << QString();
}

void TestPreviewForm::excelButtonExportsAndOpens()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    f.report.setPreviewButton(TRMReport::pbSaveToXLS, true);
    QTemporaryDir dir;
    const QString openLog = dir.filePath(u"open.log"_s);
    // The variable points at a log inside the temporary directory. The checks below read from it
    // which file was opened after the export.
    qputenv("KORVANE_OPEN_LOG", openLog.toUtf8());
    TRMPreviewForm form(f.report);
    // An empty choice gives the dialog an empty answer, which the export treats as a cancel.
    answerFileDialog(this, chosen.isEmpty() ? QString() : dir.filePath(chosen));
    trigger(form, u"saveToExcelAction"_s);
    qunsetenv("KORVANE_OPEN_LOG");
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    if (written.isEmpty()) {
        // After a cancel, no file is written and nothing is opened.
        QVERIFY(!QFile::exists(openLog));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        return;
    }
    QFile xlsx(dir.filePath(written));
    QVERIFY(xlsx.open(QIODevice::ReadOnly));
    // An xlsx file is a ZIP archive, so it starts with "PK".
    QVERIFY(xlsx.read(2) == "PK");
    QFile log(openLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(), dir.filePath(written));
}

void TestPreviewForm::saveOffersTheExportFormats_data()
{
    QTest::addColumn<int>("filter"); // 0 prepared report, 1 PDF, 2 pictures, 3 text, 4 CSV
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("CSV gets its suffix") << 4 << u"清单"_s << QStringList {u"清单.csv"_s};
    QTest::newRow("PDF keeps its suffix") << 1 << u"清单.PDF"_s << QStringList {u"清单.PDF"_s};
    // Pictures are written one per page: the typed name for page 1, and _2, _3 added before the
    // suffix for the others.
    QTest::newRow("pictures: one per page, PNG by default")
        << 2 << u"页"_s << QStringList {u"页.png"_s, u"页_2.png"_s, u"页_3.png"_s};
    QTest::newRow("pictures keep another image suffix")
        << 2 << u"页.jpg"_s << QStringList {u"页.jpg"_s, u"页_2.jpg"_s, u"页_3.jpg"_s};
    QTest::newRow("prepared report") << 0 << u"清单"_s << QStringList {u"清单.rmp"_s};
}

void TestPreviewForm::saveOffersTheExportFormats()
{
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(QStringList, written);
    ListFixture f;
    QString error;
    QVERIFY2(f.load(&error) && f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    TRMPreviewForm form(f.report);
    QStringList filters;
    whenModal<QFileDialog>(this, [&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->selectNameFilter(filters.value(filter));
    });
    answerFileDialog(this, dir.filePath(typed));
    trigger(form, u"saveAction"_s);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    // Excel is not among them: only its own button, which a task may switch off, exports it.
    QCOMPARE(filters.size(), 5);
    QVERIFY(!filters.join(u' ').contains(u"xlsx"_s));
    QDir out(dir.path());
    // Both the directory listing and the expected list are sorted by name, so the order in which
    // files were written does not matter.
    out.setSorting(QDir::Name);
    QStringList files = out.entryList(QDir::Files);
    written.sort();
    QCOMPARE(files, written);
    if (filter == 4) {
        QFile csv(dir.filePath(written.first()));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The CSV contains the row's first field followed by a semicolon, the separator this
        // export uses.
        QVERIFY(QString::fromUtf8(csv.readAll()).contains(u"商品1;"_s));
    }
}

QTEST_MAIN(TestPreviewForm)
#include "tst_previewform.moc"
