/*
 * Tests how a report template's dialog pages behave during PrepareReport. With the UI hooks
 * cleared, the controls' start values are used and no window opens. After
 * DialogPageRunner::install(), each page opens as a modal dialog whose answers reach the report's
 * variables, and a Cancel fails the run. A DialogDriver polls for each newly active modal dialog
 * and runs the next scripted action on it, so it is built before the blocking PrepareReport call.
 */
#include "../common/ReportTestData.h"
#include "report/DialogPages.h"
#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "report/items/DialogControl.h"
#include "report/prepared/PreparedReport.h"
#include "report/ui/dialogpage/DialogPageRunner.h"
#include "util/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace Qt::StringLiterals;

namespace
{

/// Acts on the modal dialogs as they open: the first action on the first dialog, and so on.
class DialogDriver : public QObject
{
public:
    using Action = std::function<void(QDialog&)>;

    explicit DialogDriver(QList<Action> actions)
        : m_actions(std::move(actions))
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
        // The timer also fires inside a modal dialog's own event loop, which is how actions reach
        // a dialog opened by a blocking PrepareReport.
        m_timer.start(10);
    }

    int done() const
    {
        return m_done;
    }
    QStringList titles() const
    {
        return m_titles;
    }

private:
    void poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Comparing with m_last acts on each dialog only once while it stays the active modal
        // widget. Dialogs that open after the actions run out are left alone.
        if (!dialog || dialog == m_last || m_actions.isEmpty()) {
            return;
        }
        m_last = dialog;
        m_titles.append(dialog->windowTitle());
        // takeFirst removes the action before it runs, so the actions are used in order. m_done
        // and m_titles then record how many dialogs were handled, and in what order.
        m_actions.takeFirst()(*dialog);
        ++m_done;
    }

    QList<Action> m_actions;
    QTimer m_timer;
    QDialog* m_last = nullptr;
    int m_done = 0;
    QStringList m_titles;
};

// The button is looked up by object name. On failure, QVERIFY2 returns from click only, not from
// the action that called it.
void click(QDialog& dialog, const QString& button)
{
    auto* widget = dialog.findChild<QPushButton*>(button);
    QVERIFY2(widget, qPrintable(button));
    widget->click();
}

QString answerOf(const TRMReport& report)
{
    return ReportTestData::texts(report.preparedReport(), u"Answer"_s).value(0);
}

} // namespace

class TestDialogPage : public QObject
{
    Q_OBJECT

private slots:
    void withoutWindowsTheStartValuesAreUsed();
    void answersReachTheReportVariables();
    void cancelOnAnyPageCancelsTheReport_data();
    void cancelOnAnyPageCancelsTheReport();
    void pageWithoutButtonsGetsOkAndCancel();
};

void TestDialogPage::withoutWindowsTheStartValuesAreUsed()
{
    Report::setUiHooks({});
    TRMReport report;
    QString error;
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/items/dialog.rmf"_s), &error), qPrintable(error));
    QVERIFY2(report.PrepareReport(&error), qPrintable(error));
    // The combo box starts on its first choice; the controls themselves print nothing.
    QCOMPARE(answerOf(report), u"客户：张三 地区：华东 加急：False 备注：无"_s);
    QCOMPARE(report.preparedReport().pages().value(0).objects.size(), 1);
}

void TestDialogPage::answersReachTheReportVariables()
{
    Report::setUiHooks({});
    // Installed before PrepareReport, so each dialog page of the template opens as a modal dialog.
    Report::DialogPageRunner::install();
    TRMReport report;
    QString error;
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/items/dialog.rmf"_s), &error), qPrintable(error));
    // The driver is built before PrepareReport, which blocks while the pages are shown. The second
    // action also checks that the second page's OK button carries the template's own caption.
    DialogDriver driver({[](QDialog& page) {
                             page.findChild<QLineEdit*>(u"Customer"_s)->setText(u"李四"_s);
                             page.findChild<QComboBox*>(u"Region"_s)->setCurrentText(u"华北"_s);
                             page.findChild<QCheckBox*>(u"Urgent"_s)->setChecked(true);
                             click(page, u"okButton"_s);
                         },
        [](QDialog& page) {
            QCOMPARE(page.findChild<QPushButton*>(u"okButton"_s)->text(), u"下一步"_s);
            page.findChild<QLineEdit*>(u"Note"_s)->setText(u"上午送达"_s);
            click(page, u"okButton"_s);
        }});
    QVERIFY2(report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(driver.done(), 2);
    // Both pages share one window title.
    QCOMPARE(driver.titles(), QStringList({u"发货单参数"_s, u"发货单参数"_s}));
    QCOMPARE(answerOf(report), u"客户：李四 地区：华北 加急：True 备注：上午送达"_s);
    QCOMPARE(report.variables().value(u"Customer"_s).toString(), u"李四"_s);

    // A second run starts from the controls again, not from the last answers.
    DialogDriver again(
        {[](QDialog& page) { click(page, u"okButton"_s); }, [](QDialog& page) { click(page, u"okButton"_s); }});
    QVERIFY2(report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(answerOf(report), u"客户：张三 地区：华东 加急：False 备注：无"_s);
    // The hooks are cleared here so the Clear check below, and later tests, run without the dialog
    // runner.
    Report::setUiHooks({});

    // Clearing the report forgets the answers: another template cannot read them.
    report.Clear();
    QVERIFY(report.variables().isEmpty());
}

void TestDialogPage::cancelOnAnyPageCancelsTheReport_data()
{
    QTest::addColumn<int>("cancelPage");
    QTest::newRow("first page (added Cancel)") << 1;
    QTest::newRow("second page (template's Cancel)") << 2;
}

void TestDialogPage::cancelOnAnyPageCancelsTheReport()
{
    QFETCH(int, cancelPage);
    Report::setUiHooks({});
    TRMReport report;
    QString error;
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/items/dialog.rmf"_s), &error), qPrintable(error));
    QVERIFY2(report.PrepareReport(&error), qPrintable(error)); // pages from an earlier run are dropped below
    // Installed only after the first run, so that run uses the start values without opening any
    // dialog.
    Report::DialogPageRunner::install();
    const auto cancel = [](QDialog& page) { click(page, u"cancelButton"_s); };
    const auto ok = [](QDialog& page) {
        page.findChild<QLineEdit*>(u"Customer"_s)->setText(u"王五"_s);
        click(page, u"okButton"_s);
    };
    DialogDriver driver(
        cancelPage == 1 ? QList<DialogDriver::Action> {cancel} : QList<DialogDriver::Action> {ok, cancel});
    QVERIFY(!report.PrepareReport(&error));
    QCOMPARE(error, u"报表准备已取消"_s);
    QVERIFY(report.preparedReport().isEmpty());
    QVERIFY(report.variables().value(u"Customer"_s).toString() != u"王五"_s);
    Report::setUiHooks({});
}

void TestDialogPage::pageWithoutButtonsGetsOkAndCancel()
{
    TRMReport report;
    QString error;
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/items/dialog.rmf"_s), &error), qPrintable(error));
    const auto pages = Report::dialogPages(report);
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages[0].size(), 4);
    // createPage builds a dialog without showing or running it, and unique_ptr owns it. Both pages
    // end with exactly two buttons: the first page has both added, the second keeps the template's
    // two.
    std::unique_ptr<QDialog> first(Report::DialogPageRunner::createPage(pages[0], {}, u"t"_s));
    std::unique_ptr<QDialog> second(Report::DialogPageRunner::createPage(pages[1], {}, u"t"_s));
    QCOMPARE(first->findChildren<QPushButton*>().size(), 2);
    QCOMPARE(second->findChildren<QPushButton*>().size(), 2);
    // Controls sit where the template puts them (mm at 96 dpi, inside the margin), all inside the dialog.
    auto* edit = first->findChild<QLineEdit*>(u"Customer"_s);
    // Example: 24 mm is 24 × 96 / 25.4 ≈ 90.7, rounded to 91 px, and 2 mm is ≈ 7.56, rounded to 8
    // px. Adding the 12 px margin gives (103, 20).
    QCOMPARE(edit->geometry().topLeft(), QPoint(12 + qRound(24 * 96 / 25.4), 12 + qRound(2 * 96 / 25.4)));
    // Only direct children are checked, so each control and button must lie wholly inside the
    // dialog's rect.
    for (QWidget* widget : first->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QVERIFY2(first->rect().contains(widget->geometry()), qPrintable(widget->objectName()));
    }
}

QTEST_MAIN(TestDialogPage)
#include "tst_dialogpage.moc"
