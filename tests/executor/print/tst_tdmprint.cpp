/*
 * Qt tests drive the print module TDMPrint. Its RMReport uses DataSet1 as main source and resolves
 * DataSet1..DataSet10, each paired with the client data set returned by cds(n) for the same n. A
 * test fills those sets, loads an .rmf template with LoadFromFile, then calls PrepareReport,
 * ShowReport or PrintReport and reads memo texts from the prepared report. Modal windows the
 * report opens are answered by onEachModal's polling timer. The print dialog is replaced through
 * Report::uiHooks, which must be restored afterwards, and the printer test needs the CUPS queues
 * PDF and PDFRAW.
 */
#include "../../report/common/ReportTestData.h"
#include "data/parcel/TQBParcel.h"
#include "executor/print/TDMPrint.h"
#include "report/ReportUiHooks.h"
#include "report/items/MemoItem.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "util/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestTDMPrint : public QObject
{
    Q_OBJECT

private slots:
    void settingsOfTheModule();
    void dataSourcePairs_data();
    void dataSourcePairs();
    void sourcesNamedWithTheModule_data();
    void sourcesNamedWithTheModule();
    void missingPacketFailsOnlyTemplatesThatUseIt();
    void reloadedPacketKeepsTheLink();
    void clearDropsTheReportNotTheModule();
    void copiesCarryTheirNumber_data();
    void copiesCarryTheirNumber();
    void previewOffersTheModulesButtons_data();
    void previewOffersTheModulesButtons();
    void dialogPagesAskBeforeThePrepare();
    void printerNameChoosesThePrinter_data();
    void printerNameChoosesThePrinter();
};

namespace
{

/// Calls @p act on each modal dialog that opens while @p context lives (the report's windows are modal).
void onEachModal(QObject* context, std::function<void(QDialog&)> act)
{
    // The timer is parented to context, so polling stops when the caller's driver object is
    // destroyed.
    auto* timer = new QTimer(context);
    // The lambda copies its captures, so the last-seen dialog lives on the heap where every
    // timeout shares it. The QPointer nulls itself if that dialog is destroyed.
    auto* last = new QPointer<QDialog>;
    // Frees the shared QPointer together with the timer, its only user.
    QObject::connect(timer, &QObject::destroyed, [last] { delete last; });
    QObject::connect(timer, &QTimer::timeout, context, [last, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The timer fires every 10 ms while a dialog stays open. Remembering the last dialog makes
        // act run once per dialog, not once per tick.
        if (dialog && dialog != *last) {
            *last = dialog;
            act(*dialog);
        }
    });
    // Modal dialogs run their own event loop, which still delivers this timer's timeouts while
    // ShowReport or PrepareReport blocks.
    timer->start(10);
}

} // namespace

void TestTDMPrint::settingsOfTheModule()
{
    {
        TDMPrint module;
        QCOMPARE(module.objectName(), u"DMPrint"_s);
        // A fresh module reports DataSet1 as its main source, and its preview buttons include
        // export to XLS but not design.
        QCOMPARE(module.RMReport.dataset(), &module.DataSet1);
        QCOMPARE(module.RMReport.previewButtons(),
            TRMReport::pbZoom | TRMReport::pbLoad | TRMReport::pbSave | TRMReport::pbPrint | TRMReport::pbFind
                | TRMReport::pbPageSetup | TRMReport::pbExit | TRMReport::pbSaveToXLS);
        QVERIFY(module.RMReport.reportTemplate()->bands().isEmpty()); // no template until one is loaded
        QVERIFY(module.RMReport.fileName().isEmpty());
        // cds(n) is valid only for 1..10, and each set starts closed with no fields. Numbers 0 and
        // 11 return null from both cds and dataSet.
        for (int n = 1; n <= 10; ++n) {
            QVERIFY(!module.cds(n)->active());
            QCOMPARE(module.cds(n)->fieldCount(), 0);
        }
        QVERIFY(!module.cdsBind.active());
        QVERIFY(!module.cds(0) && !module.cds(11) && !module.dataSet(0) && !module.dataSet(11));
    }
}

void TestTDMPrint::dataSourcePairs_data()
{
    QTest::addColumn<int>("number");
    for (int n = 1; n <= 10; ++n) {
        // The printf-style row name gives one row per source, DataSet1 through DataSet10.
        QTest::addRow("DataSet%d", n) << n;
    }
}

void TestTDMPrint::dataSourcePairs()
{
    QFETCH(int, number);
    TDMPrint module;
    const QString name = u"DataSet%1"_s.arg(number);
    QCOMPARE(module.dataSet(number)->name(), name);
    // Each DataSetN source wraps the client data set with the same number.
    QCOMPARE(module.dataSet(number)->dataSet(), module.cds(number));
    // Templates find the source by its bare name or with the module's name, in any case.
    QCOMPARE(module.RMReport.findDataSource(name.toLower()), module.dataSet(number));
    QCOMPARE(module.RMReport.findDataSource(u"DMPrint."_s + name), module.dataSet(number));
    QVERIFY(!module.RMReport.findDataSource(u"Other."_s + name));
}

void TestTDMPrint::sourcesNamedWithTheModule_data()
{
    // An empty printed list means the prepare must fail, with an error containing message.
    QTest::addColumn<QString>("band"); // the master band's data source
    QTest::addColumn<QString>("text"); // its memo
    QTest::addColumn<QStringList>("printed"); // empty: the prepare fails with...
    QTest::addColumn<QString>("message");

    const QStringList rows {u"甲"_s, u"乙"_s};
    QTest::newRow("bare names") << u"DataSet1"_s << u"[DataSet1.\"Name\"]"_s << rows << QString();
    QTest::newRow("module and source") << u"DMPrint.DataSet1"_s << u"[DMPrint.DataSet1.\"Name\"]"_s << rows
                                       << QString();
    // Blanks around the band's source, any letter case and an unquoted field name all resolve to
    // the same source.
    QTest::newRow("letter case and blanks")
        << u" dmprint.dataset1 "_s << u"[dmprint.DATASET1.Name]"_s << rows << QString();
    QTest::newRow("bare band, qualified field")
        << u"DataSet1"_s << u"[DMPrint.DataSet1.\"Name\"]"_s << rows << QString();
    QTest::newRow("qualified band, bare field")
        << u"DMPrint.DataSet1"_s << u"[DataSet1.\"Name\"]"_s << rows << QString();
    // The expected texts are "2" and "3", one for each row of the two-row cds1.
    QTest::newRow("aggregate over a qualified source")
        << u"DataSet1"_s << u"[Sum(DMPrint.DataSet1.\"Qty\")]"_s << QStringList {u"2"_s, u"3"_s} << QString();
    // An unknown qualified source fails the prepare, whether it is named by the band or inside a
    // memo.
    QTest::newRow("another module's source")
        << u"Other.DataSet1"_s << u"x"_s << QStringList() << u"未知的数据源：Other.DataSet1"_s;
    QTest::newRow("field of another module")
        << u"DataSet1"_s << u"[Other.DataSet1.\"Name\"]"_s << QStringList() << u"未知的数据源：Other.DataSet1"_s;
    // A qualified source ending in "." with no field name fails with an error containing this
    // text.
    QTest::newRow("qualified source without a field")
        << u"DataSet1"_s << u"[DMPrint.DataSet1.]"_s << QStringList() << u"后缺少字段名"_s;
}

void TestTDMPrint::sourcesNamedWithTheModule()
{
    // A template may name the module's sources as "DMPrint.DataSet1"; both spellings reach the same rows once.
    QFETCH(QString, band);
    QFETCH(QString, text);
    QFETCH(QStringList, printed);
    QFETCH(QString, message);
    TDMPrint module;
    // cds1 holds two rows, so a successful prepare prints the memo once per row.
    QVERIFY(ReportTestData::fill(module.cds1, {u"Name"_s, u"Qty:n"_s}, {{u"甲"_s, u"2"_s}, {u"乙"_s, u"3"_s}}));
    QTemporaryDir dir;
    QFile file(dir.filePath(u"t.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The memo text goes in single quotes, so the double quotes in field references need no
    // escaping inside the attribute.
    file.write(u"<KorvaneReport version=\"1\"><Band name=\"B\" bandType=\"MasterData\" dataSource=\"%1\">"
               u"<Memo name=\"M\" text='%2'/></Band></KorvaneReport>"_s.arg(band, text)
                   .toUtf8());
    file.close();
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(file.fileName(), &error), qPrintable(error));
    const bool prepared = module.RMReport.PrepareReport(&error);
    if (message.isEmpty()) {
        QVERIFY2(prepared, qPrintable(error));
        QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"M"_s), printed);
    } else {
        QVERIFY(!prepared);
        QVERIFY2(error.contains(message), qPrintable(error));
    }
}

void TestTDMPrint::missingPacketFailsOnlyTemplatesThatUseIt()
{
    TDMPrint module;
    TClientDataSet rows;
    QVERIFY(ReportTestData::fill(rows, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{u"甲"_s, u"1"_s, u"2"_s}}));
    TQBParcel parcel;
    parcel.putDataSet(u"Dataset1"_s, rows);
    // getDataSet loads the named item into the given set and returns true. An item that the parcel
    // lacks returns false.
    QVERIFY(parcel.getDataSet(u"Dataset1"_s, module.cds1));
    QVERIFY(!parcel.getDataSet(u"Dataset3"_s, module.cds3)); // absent item: cds3 stays closed and empty

    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/missingdata.rmf"_s), &error), qPrintable(error));
    // This template uses DataSet3, so preparing it fails with this exact message while cds3 is
    // still empty.
    QVERIFY(!module.RMReport.PrepareReport(&error));
    QCOMPARE(error, u"DataSet3: Missing data provider or data packet."_s);

    // list.rmf does not use DataSet3, so the empty cds3 does not stop it.
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Name"_s), QStringList {u"甲"_s});

    // Once the task carries Dataset3, the template that uses it prints its rows.
    TClientDataSet company;
    QVERIFY(ReportTestData::fill(company, {u"Company"_s}, {{u"岚禾物流"_s}}));
    parcel.putDataSet(u"Dataset3"_s, company);
    // After the parcel gains Dataset3, the same template prepares and prints that item's row.
    QVERIFY(parcel.getDataSet(u"Dataset3"_s, module.cds3));
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/missingdata.rmf"_s), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Company"_s), QStringList {u"岚禾物流"_s});
}

void TestTDMPrint::reloadedPacketKeepsTheLink()
{
    // Loading a packet into cds1 keeps DataSet1 on it, whatever fields the new packet defines.
    TDMPrint module;
    TClientDataSet first;
    TClientDataSet second;
    QVERIFY(ReportTestData::fill(first, {u"Name"_s}, {{u"旧"_s}}));
    QVERIFY(ReportTestData::fill(second, {u"Title"_s}, {{u"新一"_s}, {u"新二"_s}}));
    QVERIFY(module.cds1.loadPacket(first.data()));
    // The second packet defines different fields from the first. The template below reads "Title",
    // which only the second packet has.
    QVERIFY(module.cds1.loadPacket(second.data()));
    module.cds1.close(); // a run opens the set it uses and leaves it open
    QTemporaryDir dir;
    QFile file(dir.filePath(u"t.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"<KorvaneReport version=\"1\"><Band name=\"B\" bandType=\"MasterData\"><Memo name=\"T\" "
               u"text='[DataSet1.\"Title\"]'/></Band></KorvaneReport>"_s.toUtf8());
    file.close();
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(file.fileName(), &error), qPrintable(error));
    // The prepare reopens the closed cds1 and must see both rows of the second packet.
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"T"_s), QStringList({u"新一"_s, u"新二"_s}));
    QVERIFY(module.cds1.active());
}

void TestTDMPrint::clearDropsTheReportNotTheModule()
{
    // The report manager clears the report when it closes: pages, template, dictionary and file go; the
    // module's sources, main source and preview buttons stay for the next report.
    TDMPrint module;
    QVERIFY(ReportTestData::fill(module.cds1, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{u"甲"_s, u"1"_s, u"2"_s}}));
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    // A variable is set before Clear so that its removal can be checked.
    module.RMReport.setVariable(u"Customer"_s, u"岚禾"_s);
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    const auto buttons = module.RMReport.previewButtons();

    // Clear empties the template, prepared pages, file name, variables and objects. The ten
    // sources, the main source, the preview buttons and the data in cds1 stay.
    module.RMReport.Clear();
    QVERIFY(module.RMReport.reportTemplate()->bands().isEmpty());
    QVERIFY(module.RMReport.preparedReport().isEmpty());
    QVERIFY(module.RMReport.fileName().isEmpty());
    QVERIFY(module.RMReport.variables().isEmpty());
    QVERIFY(!module.RMReport.FindObject(u"PrintNumber"_s));
    QCOMPARE(module.RMReport.dataset(), &module.DataSet1);
    QCOMPARE(module.RMReport.dataSources().size(), 10);
    QCOMPARE(module.RMReport.previewButtons(), buttons);
    QVERIFY(module.cds1.active()); // the data stay with the module

    // A template loaded after Clear prepares over the data left in the module.
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Name"_s), QStringList {u"甲"_s});
}

void TestTDMPrint::copiesCarryTheirNumber_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("printed"); // the object "PrintNumber" of copies 1, 2 and 3

    // list.rmf has the "PrintNumber" memo, so copies 1 to 3 print "1", "2" and "3".
    // missingdata.rmf lacks it, so nothing is set and no such text is printed.
    QTest::newRow("template with the object") << u"report/list.rmf"_s << QStringList {u"1"_s, u"2"_s, u"3"_s};
    QTest::newRow("template without it") << u"report/missingdata.rmf"_s << QStringList {};
}

void TestTDMPrint::copiesCarryTheirNumber()
{
    // Each copy of a print task sets the memo "PrintNumber" by name, then prepares again: the new text must
    // reach that copy's pages.
    QFETCH(QString, fixture);
    QFETCH(QStringList, printed);
    TDMPrint module;
    QVERIFY(ReportTestData::fill(module.cds1, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{u"甲"_s, u"1"_s, u"2"_s}}));
    QVERIFY(ReportTestData::fill(module.cds3, {u"Company"_s}, {{u"岚禾物流"_s}}));
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(fixture), &error), qPrintable(error));
    QStringList numbers;
    for (int copy = 1; copy <= 3; ++copy) {
        // FindMemo returns null when the template has no such memo, and the copy is then prepared
        // unchanged.
        if (Report::MemoItem* memo = module.RMReport.FindMemo(u"PrintNumber"_s)) {
            memo->setText(QString::number(copy));
        }
        // Preparing again for each copy is what carries the memo's new number into that copy's
        // pages.
        QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
        numbers += ReportTestData::texts(module.RMReport.preparedReport(), u"PrintNumber"_s);
    }
    QCOMPARE(numbers, printed);
    QCOMPARE(module.RMReport.FindObject(u"PrintNumber"_s) != nullptr, !printed.isEmpty());
}

void TestTDMPrint::previewOffersTheModulesButtons_data()
{
    QTest::addColumn<int>("add");
    QTest::addColumn<int>("remove");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");

    // These are the object names of the preview's standard actions and zoom box. Each is looked up
    // by name inside the dialog.
    const QStringList standard {u"zoomComboBox"_s,
        u"loadAction"_s,
        u"saveAction"_s,
        u"printAction"_s,
        u"findAction"_s,
        u"pageSetupAction"_s,
        u"exitAction"_s};
    // By default the preview offers Excel export but not design. The design row adds pbDesign, and
    // the report-manager row removes pbSaveToXLS.
    QTest::newRow("preview task") << 0 << 0 << standard + QStringList {u"saveToExcelAction"_s}
                                  << QStringList {u"designAction"_s};
    QTest::newRow("design task") << int(TRMReport::pbDesign) << 0
                                 << standard + QStringList {u"saveToExcelAction"_s, u"designAction"_s}
                                 << QStringList {};
    QTest::newRow("report manager without export")
        << 0 << int(TRMReport::pbSaveToXLS) << standard << QStringList {u"saveToExcelAction"_s, u"designAction"_s};
}

void TestTDMPrint::previewOffersTheModulesButtons()
{
    // The module alone makes the modal preview available (no other set-up in this process).
    QFETCH(int, add);
    QFETCH(int, remove);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    TDMPrint module;
    QVERIFY(ReportTestData::fill(module.cds1, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{u"甲"_s, u"1"_s, u"2"_s}}));
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    // Zero means "leave as is". Otherwise the stored int is cast back to the button flag and
    // switched on or off.
    if (add) {
        module.RMReport.setPreviewButton(TRMReport::PreviewButton(add), true);
    }
    if (remove) {
        module.RMReport.setPreviewButton(TRMReport::PreviewButton(remove), false);
    }
    QStringList wrong;
    bool seen = false;
    QObject driver;
    onEachModal(&driver, [&](QDialog& preview) {
        seen = true;
        // An action is judged by its own visibility. Otherwise a widget of that name is used, and
        // a missing widget counts as hidden.
        const auto visible = [&preview](const QString& name) {
            if (auto* action = preview.findChild<QAction*>(name)) {
                return action->isVisible();
            }
            auto* widget = preview.findChild<QWidget*>(name);
            return widget && widget->isVisible();
        };
        for (const QString& name : shown) {
            if (!visible(name)) {
                wrong += u"missing "_s + name;
            }
        }
        for (const QString& name : hidden) {
            if (visible(name)) {
                wrong += u"offered "_s + name;
            }
        }
        // Triggering exit closes the modal preview so ShowReport returns; without it the test
        // would block.
        preview.findChild<QAction*>(u"exitAction"_s)->trigger();
    });
    QVERIFY2(module.RMReport.ShowReport(nullptr, &error), qPrintable(error));
    // seen proves the preview actually opened, so an empty wrong list is not a pass by default.
    QVERIFY(seen);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u", "_s)));
}

void TestTDMPrint::dialogPagesAskBeforeThePrepare()
{
    // A template's dialog pages are shown when it is prepared, and their answers print.
    TDMPrint module;
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/items/dialog.rmf"_s), &error), qPrintable(error));
    int pages = 0;
    QObject driver;
    onEachModal(&driver, [&pages](QDialog& page) {
        ++pages;
        // Only the page that has the Customer edit is filled. Every page is accepted through its
        // okButton so the prepare can continue.
        if (auto* edit = page.findChild<QLineEdit*>(u"Customer"_s)) {
            edit->setText(u"李四"_s);
        }
        page.findChild<QPushButton*>(u"okButton"_s)->click();
    });
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    // The template has two dialog pages. The answer joins the typed customer with the other
    // fields' defaults.
    QCOMPARE(pages, 2);
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Answer"_s),
        QStringList {u"客户：李四 地区：华东 加急：False 备注：无"_s});
}

void TestTDMPrint::printerNameChoosesThePrinter_data()
{
    QTest::addColumn<QString>("printerName");
    QTest::addColumn<QString>("printer"); // the printer the job goes to

    // The default is PDF here, whatever CUPS's own default is.
    QTest::newRow("default printer sentinel") << u"默认打印机"_s << u"PDF"_s;
    // An empty name, like a name that is not an installed queue, falls back to the default set
    // below, PDF.
    QTest::newRow("empty name") << u""_s << u"PDF"_s;
    QTest::newRow("installed printer") << u"PDFRAW"_s << u"PDFRAW"_s;
    QTest::newRow("printer of another workstation") << u"别处的打印机"_s << u"PDF"_s;
}

void TestTDMPrint::printerNameChoosesThePrinter()
{
    // The print dialog shows the printer the job would go to; it answers with a PDF file, so nothing is spooled.
    // Real queue names: the printer keeps only names that CUPS knows.
    QFETCH(QString, printerName);
    QFETCH(QString, printer);
    // Fails early with a hint when either CUPS queue is absent, because the rows below depend on
    // both.
    QVERIFY2(!QPrinterInfo::printerInfo(u"PDF"_s).isNull() && !QPrinterInfo::printerInfo(u"PDFRAW"_s).isNull(),
        "the CUPS queues PDF and PDFRAW are missing: run scripts/start-cups.sh");
    TDMPrint module;
    QVERIFY(ReportTestData::fill(module.cds3, {u"Company"_s}, {{u"岚禾物流"_s}}));
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/missingdata.rmf"_s), &error), qPrintable(error));
    module.RMReport.setPrinterName(printerName);
    module.RMReport.setShowPrintDialog(true);

    QTemporaryDir dir;
    // The two environment variables fix the known printer list and the default to PDF, whatever
    // the system default is.
    qputenv("KORVANE_PRINTERS", "PDF|PDFRAW");
    qputenv("KORVANE_DEFAULT_PRINTER", "PDF");
    // The hooks are global, so the current set is saved for restoring after the print.
    const Report::UiHooks saved = Report::uiHooks();
    Report::UiHooks hooks = saved;
    QStringList chosen;
    // The hook records the printer the job was aimed at and redirects output to a file. It returns
    // true as if the user accepted the dialog, so nothing is spooled.
    hooks.printDialog = [&](QPrinter& job, int, QWidget*) {
        chosen += job.printerName();
        job.setOutputFileName(dir.filePath(u"job.pdf"_s));
        return true;
    };
    Report::setUiHooks(hooks);
    const bool printed = module.RMReport.PrintReport(&error);
    // Hooks and environment are restored before any QVERIFY, because a failing check returns early
    // and would leave them set for later tests.
    Report::setUiHooks(saved);
    qunsetenv("KORVANE_PRINTERS");
    qunsetenv("KORVANE_DEFAULT_PRINTER");
    QVERIFY2(printed, qPrintable(error));
    QCOMPARE(chosen, QStringList {printer});
    // A non-empty file shows the job was really rendered, not just routed.
    QVERIFY(QFileInfo(dir.filePath(u"job.pdf"_s)).size() > 0);
}

// QTEST_MAIN creates a QApplication, which the preview, dialog pages and printing need.
QTEST_MAIN(TestTDMPrint)
#include "tst_tdmprint.moc"
