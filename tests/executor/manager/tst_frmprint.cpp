/*
 * Drives the TFrmPrint report manager window end to end, with a real TDMPrint module, a local
 * MwTestServer reached through TdmQBServer, and temporary folders. initTestCase replaces the
 * report engine's preview, design and print-dialog hooks and the message-box hook with recorders
 * (m_previews, m_designs, m_boxes) and points environment variables at m_jobs, so printed jobs
 * land as job-N.pdf and folder opens are logged. Each test writes templates into a fresh report
 * folder, opens the window, clicks its named child widgets and compares the recorded boxes,
 * previews, jobs and files on both sides. init resets the recorders and data sets, and cleanup
 * fails a test that left a prepared answer unused; the stalling-server tests act through timers or
 * a thread while a call waits.
 */
#include "ManagerTestData.h"
#include "MwTestServer.h"
#include "data/dataset/TClientDataSet.h"
#include "executor/manager/ReportServerFiles.h"
#include "executor/manager/TFrmPrint.h"
#include "executor/print/TDMPrint.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "platform/ui/MessageBox.h"
#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "util/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace ManagerTestData;

namespace
{

// Product and Company name the local folder Report/<Product>/<Company> in localDir, and the server
// folder below.
const QString Product = u"物流"_s;
const QString Company = u"总公司"_s;
const QString PrintType = u"运单"_s;
// ServerDir is the server folder as the window is given it, with backslashes; ServerHostDir is the
// same folder in the form that m_server's writeFile, readFile, entries and hostPath take.
const QString ServerDir = u"X:\\ReportServer\\物流\\总公司"_s;
const QString ServerHostDir = u"X/ReportServer/物流/总公司/"_s;

/// Fills @p set with the fields Name and Group and the given rows ("name|group").
void fillRows(TClientDataSet& set, const QStringList& rows)
{
    // clear drops fields as well as rows, so the set is rebuilt from nothing with the two
    // wide-string fields.
    set.clear();
    set.addFieldDef(u"Name"_s, FieldType::WideString, 50);
    set.addFieldDef(u"Group"_s, FieldType::WideString, 50);
    set.createDataSet();
    for (const QString& row : rows) {
        // Each row is "name|group"; a row without "|" gets an empty group, since value(1) returns
        // an empty string when the part is missing.
        const QStringList parts = row.split(u'|');
        set.append();
        set.setText(u"Name"_s, parts.value(0));
        set.setText(u"Group"_s, parts.value(1));
        set.post();
    }
    // Leaves the cursor on the first row, where a freshly queried set would be.
    set.first();
}

QStringList names(TClientDataSet& set)
{
    QStringList values;
    // A closed set gives no names instead of failing, so a test can read a set whichever state the
    // window left it in.
    if (!set.active()) {
        return values;
    }
    for (int row = 0; row < set.recordCount(); ++row) {
        values << set.textAt(row, set.findField(u"Name"_s));
    }
    return values;
}

/// @return the control @p name of @p form; the test fails at once when there is none.
template <typename T> T* child(const QWidget& form, const char* name)
{
    // qFatal stops the whole run at once and names the control, so a renamed widget cannot pass as
    // a null pointer into later steps.
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no control %s", name);
    }
    return found;
}

/// Queues a mouse click on @p widget, as the window system does while the program is not reading its input.
void postClick(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    // The events are only queued; they reach the widget the next time events are processed, which
    // clicksDuringAListingAreDropped uses so they arrive while a server call waits.
    QCoreApplication::postEvent(widget,
        new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget,
        new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

/// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    // Returns false, so each counted paint still reaches the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return false;
    }
};

QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

} // namespace

class TestFrmPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // --- window and lists ---
    void windowAndFold();
    void noFirstDataSet();
    void plainList();
    void listMode_data();
    void listMode();
    void printDialogRule();

    // --- printing modes ---
    void printModes_data();
    void printModes();
    void grouping_data();
    void grouping();
    void sortErrors_data();
    void sortErrors();
    void runsStartFromTheBackup();
    void missingReports_data();
    void missingReports();
    void design();
    void damagedTemplate_data();
    void damagedTemplate();
    void printsOnTheCupsQueue();

    // --- maintenance ---
    void addReport_data();
    void addReport();
    void addReportRefusals();
    void deleteReport_data();
    void deleteReport();
    void renameAndSaveAs_data();
    void renameAndSaveAs();
    void longNames_data();
    void longNames();
    void upload_data();
    void upload();
    void uploadSizeLimit_data();
    void uploadSizeLimit();
    void download_data();
    void download();
    void escapingNames_data();
    void escapingNames();
    void uploadOfAnUnlistedName();
    void newReportsFollowTheUmask();
    void openFolderThatCannotOpen();
    void openFolderAsksTheDesktop_data();
    void openFolderAsksTheDesktop();

    // --- keyboard and a slow server ---
    void hiddenButtonsOutOfReach_data();
    void hiddenButtonsOutOfReach();
    void escapeClosesThePanelFirst();
    void slowServer_data();
    void slowServer();
    void clicksDuringAListingAreDropped();
    void failedListings_data();
    void failedListings();
    void uploadAsksTheServer_data();
    void uploadAsksTheServer();
    void closeWhileTheServerStalls_data();
    void closeWhileTheServerStalls();

    // --- test seam ---
    void scriptedSteps();

private:
    // kind is the message-box kind number the hook receives; boxTexts prints each box as
    // "kind|text".
    struct Box {
        int kind;
        QString text;
    };
    // buttons holds the report's preview buttons at the moment of the preview, lines the non-blank
    // lines of its PDF text.
    struct Preview {
        int buttons;
        QStringList lines;
    };

    /// Opens the window; @p unfold presses "更多功能" as a user does before using the maintenance buttons.
    std::unique_ptr<TFrmPrint> openManager(const QString& list = u"[]"_s, bool unfold = false);
    // List "[]" or an empty string gives plain mode, a JSON array with elements gives list mode.
    TFrmPrint::Settings settings(const QString& list) const;
    QString localDir() const;
    QString templateDir() const;
    QString local(const QString& name) const;
    bool writeReport(const QString& relative, const QByteArray& content) const;
    QStringList jobTexts() const;
    QStringList boxTexts() const;
    /// @return a middleware module of its own whose calls give up after a few seconds, for a server that stalls
    ///         (long enough for a busy machine's answers).
    std::unique_ptr<TdmQBServer> impatientModule() const;

    std::unique_ptr<TDMPrint> m_module;
    // Shared connection made once in initTestCase; the tests for a stalling or missing server
    // build their own module or pass none.
    std::unique_ptr<TdmQBServer> m_mw;
    MwTestServer m_server;
    QTemporaryDir m_programDir;
    // Lives for the whole run; init deletes its files before each test so job numbering starts
    // again at job-1.
    QTemporaryDir m_jobs;
    // A new folder for each test, so localDir and templateDir start empty.
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<Box> m_boxes;
    // Answers for coming message boxes, taken from the front; with the list empty a box gets its
    // kind's default button.
    QList<int> m_answers;
    QList<Preview> m_previews;
    QStringList m_designs;
    // Makes the preview hook fail, for the failed-preview case in addReportRefusals.
    bool m_failPreview = false;
};

// --- fixture ----------------------------------------------------------------------------------------

void TestFrmPrint::initTestCase()
{
    m_module = std::make_unique<TDMPrint>();
    Report::UiHooks hooks = Report::uiHooks();
    // The preview hook exports the report to preview.pdf and records its text and buttons instead
    // of showing a window, and returns success.
    hooks.preview = [this](TRMReport& report, QWidget*, QString* error) {
        if (m_failPreview) {
            *error = u"预览失败"_s;
            return false;
        }
        const QString pdf = m_jobs.filePath(u"preview.pdf"_s);
        report.exportToPdf(pdf);
        m_previews << Preview {int(report.previewButtons()), lines(TestUtil::pdfText(pdf))};
        return true;
    };
    hooks.design = [this](TRMReport& report, QWidget*, QString*) {
        // Only the file name is recorded, so tests compare names without the temporary folder's
        // path.
        m_designs << QFileInfo(report.fileName()).fileName();
        return true;
    };
    // The print dialog is accepted without showing it, so prints go straight on.
    hooks.printDialog = [](QPrinter&, int, QWidget*) { return true; };
    Report::setUiHooks(hooks);
    MessageBoxHook::install([this](int kind, const QString&, const QString& text) {
        m_boxes << Box {kind, text};
        // Records every box and answers from m_answers first; cleanup fails a test whose prepared
        // answers were not all used.
        return m_answers.isEmpty() ? MsgBox::defaultButton(kind) : m_answers.takeFirst();
    });
    // With this variable set, prints land as PDF files in m_jobs instead of going to a printer,
    // which jobTexts reads.
    qputenv("TESSLING_PRINT_TO_DIR", QFile::encodeName(m_jobs.path()));
    // Folder opens are written to this log instead of starting a program, which windowAndFold
    // reads.
    qputenv("KORVANE_OPEN_LOG", QFile::encodeName(m_jobs.filePath(u"open.log"_s)));

    QVERIFY(m_server.createDatabase());
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    AppPaths::setProgramDirForTesting(m_programDir.path()); // no Config.ini: the built-in loopback address
    TdmQBServer::setServerPortForTesting(m_server.port());
    m_mw = std::make_unique<TdmQBServer>();
    // The shared module must have connected, or every server test below would fail for that reason
    // alone.
    QVERIFY(m_mw->IsConnected());
}

void TestFrmPrint::cleanupTestCase()
{
    // The module goes before its test port is cleared.
    m_mw.reset();
    TdmQBServer::setServerPortForTesting(0);
    AppPaths::setProgramDirForTesting({});
    MessageBoxHook::clear();
    m_module.reset();
}

void TestFrmPrint::init()
{
    // A fresh folder per test; the last one is deleted here as its unique_ptr is replaced.
    m_folder = std::make_unique<QTemporaryDir>();
    m_boxes.clear();
    m_answers.clear();
    m_previews.clear();
    m_designs.clear();
    m_failPreview = false;
    for (const QString& name : QDir(m_jobs.path()).entryList(QDir::Files)) {
        QFile::remove(m_jobs.filePath(name));
    }
    // Data sets 1 to 10 of the module are emptied, so a test only sees the rows it fills.
    for (int n = 1; n <= 10; ++n) {
        m_module->cds(n)->clear();
    }
    // Empties the company's folder on the server, so each test starts with no server reports.
    QDir(m_server.hostPath(ServerHostDir)).removeRecursively();
    // One default row keeps print and preview enabled; noFirstDataSet empties it to see them
    // disabled.
    fillRows(m_module->cds1, {u"甲|A"_s});
    // printDialogRule changes this flag, so it is set back for every test.
    m_module->RMReport.setShowPrintDialog(true);
}

void TestFrmPrint::cleanup()
{
    // A prepared answer left over means an expected box never came.
    QVERIFY2(m_answers.isEmpty(), "a prepared answer was not used");
}

std::unique_ptr<TFrmPrint> TestFrmPrint::openManager(const QString& list, bool unfold)
{
    // The window has no parent and is shown before returning, so its start-up work (listing,
    // boxes) has happened when the caller goes on.
    auto form = std::make_unique<TFrmPrint>(*m_module, settings(list), m_mw.get());
    form->show();
    if (unfold) {
        child<QPushButton>(*form, "rbbMore")->click();
    }
    return form;
}

TFrmPrint::Settings TestFrmPrint::settings(const QString& list) const
{
    return TFrmPrint::Settings {false, localDir(), ServerDir, PrintType, templateDir(), list};
}

QString TestFrmPrint::localDir() const
{
    // E.g. <temporary folder>/Report/物流/总公司.
    return m_folder->filePath(u"Report/"_s + Product + u'/' + Company);
}

QString TestFrmPrint::templateDir() const
{
    // The template folder sits beside the company folder, under the product folder.
    return m_folder->filePath(u"Report/"_s + Product + u"/报表模版"_s);
}

QString TestFrmPrint::local(const QString& name) const
{
    return localDir() + u'/' + name;
}

bool TestFrmPrint::writeReport(const QString& relative, const QByteArray& content) const
{
    // relative may contain a subfolder, e.g. "sub/运单-子.rmf", below localDir.
    return writeLocalFile(local(relative), content);
}

QStringList TestFrmPrint::jobTexts() const
{
    QStringList texts;
    // Reads job-1.pdf, job-2.pdf and so on until the first number with no file; each job's lines
    // are joined by blanks.
    for (int n = 1; QFileInfo::exists(m_jobs.filePath(u"job-%1.pdf"_s.arg(n))); ++n) {
        texts << lines(TestUtil::pdfText(m_jobs.filePath(u"job-%1.pdf"_s.arg(n)))).join(u' ');
    }
    return texts;
}

QStringList TestFrmPrint::boxTexts() const
{
    QStringList texts;
    for (const Box& box : m_boxes) {
        texts << QString::number(box.kind) + u'|' + box.text;
    }
    return texts;
}

std::unique_ptr<TdmQBServer> TestFrmPrint::impatientModule() const
{
    // Modules built while this is set give up on calls after 3000 ms.
    TdmQBServer::setTaskTimeoutForTesting(3000);
    auto module = std::make_unique<TdmQBServer>();
    TdmQBServer::setTaskTimeoutForTesting(0);
    return module;
}

// --- window and lists -------------------------------------------------------------------------------

void TestFrmPrint::windowAndFold()
{
    for (const QString& name : {u"标准"_s, u"标签-按主项循环"_s, u"分单-按[客户]分组"_s}) {
        // Each template is stored as 运单-<name>.rmf and shows its name as the title.
        QVERIFY(writeReport(PrintType + u'-' + name + u".rmf"_s, templateBytes(name)));
    }
    auto form = openManager();
    // The README's pictures of the window come from here.
    const QString shots = qEnvironmentVariable("KORVANE_MANAGER_SCREENSHOTS");
    // Without the variable nothing is saved and the check passes, so the screenshots are taken
    // only on request.
    const auto shoot = [&](const QString& name) { return shots.isEmpty() || form->grab().save(shots + u'/' + name); };
    QVERIFY(shoot(u"report-manager-folded.png"_s));
    QCOMPARE(form->windowTitle(), u"报表打印"_s);
    // The folded size; the unfolded and refolded sizes below are pinned as well.
    QCOMPARE(form->size(), QSize(294, 305));
    QCOMPARE(child<QFrame>(*form, "rzpMain")->height(), 80);
    // The further rows exist but are clipped by the 80-pixel panel.
    QVERIFY(child<QFrame>(*form, "rzpMain")->childrenRect().height() > 80); // the further rows are there, folded away
    QVERIFY(child<QPushButton>(*form, "btnPrint")->isVisible() && child<QPushButton>(*form, "rbbMore")->isVisible());
    // Folded, the first two rows show whole and nothing of the third peeks along the bottom edge.
    for (QPushButton* shown : {child<QPushButton>(*form, "btnPrint"),
             child<QPushButton>(*form, "btnPreviewReport"),
             child<QPushButton>(*form, "rbbMore"),
             child<QPushButton>(*form, "btnClose")}) {
        QVERIFY(child<QFrame>(*form, "rzpMain")->rect().contains(shown->geometry()));
    }
    for (QPushButton* hidden :
        {child<QPushButton>(*form, "btnAddReport"), child<QPushButton>(*form, "btnDeleteReport")}) {
        QVERIFY(!child<QFrame>(*form, "rzpMain")->rect().intersects(hidden->geometry()));
    }
    // It opens in the middle of the desktop, not at its corner, also when its owner is a hidden main form.
    // (The window manager's frame moves the inside by its width.)
    const auto centred = [](const QWidget& window) {
        // The centres of the window and of the screen's available area may differ by at most 8
        // pixels in Manhattan distance.
        return (window.geometry().center() - window.screen()->availableGeometry().center()).manhattanLength() <= 8;
    };
    QVERIFY(centred(*form));
    // The owner is never shown and sits in the top-left corner; the owned window must still open
    // at the screen's centre.
    QWidget owner;
    owner.setGeometry(0, 0, 120, 80);
    TFrmPrint owned(*m_module, settings(u"[]"_s), m_mw.get(), &owner);
    owned.show();
    QVERIFY(centred(owned));
    owned.close();

    child<QPushButton>(*form, "rbbMore")->click();
    QCOMPARE(form->size(), QSize(294, 457));
    QCOMPARE(child<QFrame>(*form, "rzpMain")->height(), 220);
    QVERIFY(child<QPushButton>(*form, "btnAddReport")->isVisible()
        && child<QPushButton>(*form, "rbbOpenReportDir")->isVisible());
    QVERIFY(shoot(u"report-manager-unfolded.png"_s));
    child<QPushButton>(*form, "rbbMore")->click();
    // Folding again gives 316 in height, not the 305 the window opened with; both values are
    // pinned.
    QCOMPARE(form->size(), QSize(294, 316));
    QCOMPARE(child<QFrame>(*form, "rzpMain")->height(), 80);

    // The copy panel behind the title.
    QVERIFY(!child<QFrame>(*form, "pnlPrintInfo")->isVisible());
    // Double-clicking the title opens the copy panel, which shows the print type.
    QTest::mouseDClick(child<QFrame>(*form, "rpnlTitle"), Qt::LeftButton);
    QVERIFY(child<QFrame>(*form, "pnlPrintInfo")->isVisible());
    QCOMPARE(child<QLineEdit>(*form, "edtPrintInfo")->text(), PrintType);
    child<QPushButton>(*form, "btnCopy")->click();
    QCOMPARE(QApplication::clipboard()->text(), PrintType);
    // The button's caption changes to report the copy.
    QCOMPARE(child<QPushButton>(*form, "btnCopy")->text(), u"复制成功"_s);

    // The report folder opens with the desktop's file manager.
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "rbbOpenReportDir")->click();
    // The log holds the folder the window asked to open: the local report folder.
    QCOMPARE(QString::fromUtf8(readLocalFile(m_jobs.filePath(u"open.log"_s))).trimmed(), localDir());

    // Closing clears the report component.
    QVERIFY(writeReport(u"运单-标准.rmf"_s, templateBytes(u"标准标题"_s)));
    // Loading a report first shows that closing clears the report component's file name.
    m_module->RMReport.LoadFromFile(local(u"运单-标准.rmf"_s));
    child<QPushButton>(*form, "btnClose")->click();
    QVERIFY(!form->isVisible());
    QVERIFY(m_module->RMReport.fileName().isEmpty());
    QVERIFY(m_boxes.isEmpty());
}

void TestFrmPrint::noFirstDataSet()
{
    // With data set 1 emptied, opening reports the missing data in one box and disables print and
    // preview.
    m_module->cds1.clear();
    QVERIFY(writeReport(u"运单-标准.rmf"_s, templateBytes(u"标准标题"_s)));
    auto form = openManager();
    QCOMPARE(boxTexts(), QStringList {u"3|获取不到数据集1！\r请先查询！"_s});
    QVERIFY(!child<QPushButton>(*form, "btnPrint")->isEnabled());
    QVERIFY(!child<QPushButton>(*form, "btnPreviewReport")->isEnabled());
    // Design and maintenance stay usable.
    child<QPushButton>(*form, "rbbMore")->click();
    QVERIFY(child<QPushButton>(*form, "btnDesignReport")->isEnabled()
        && child<QPushButton>(*form, "btnAddReport")->isEnabled());
    child<QPushButton>(*form, "btnDesignReport")->click();
    QCOMPARE(m_designs, QStringList {u"运单-标准.rmf"_s});
}

void TestFrmPrint::plainList()
{
    // The files cover the listing rules: upper- and lower-case Latin names, a subfolder, an ".RMF"
    // extension, another prefix, a hidden file and a backup file.
    const QByteArray bytes = templateBytes(u"t"_s);
    QVERIFY(writeReport(u"运单-乙.rmf"_s, bytes));
    QVERIFY(writeReport(u"运单-甲.rmf"_s, bytes));
    QVERIFY(writeReport(u"运单-B.rmf"_s, bytes));
    QVERIFY(writeReport(u"运单-a.rmf"_s, bytes));
    QVERIFY(writeReport(u"sub/运单-子.rmf"_s, bytes));
    QVERIFY(writeReport(u"运单-大写.RMF"_s, bytes));
    QVERIFY(writeReport(u"其他-甲.rmf"_s, bytes));
    QVERIFY(writeReport(u".运单-隐藏.rmf"_s, bytes));
    QVERIFY(writeReport(u"运单-备份.rmf.bak"_s, bytes));
    auto form = openManager(QString()); // empty: plain mode
    QCOMPARE(form->reportFileList(), u"[]"_s);
    // The folder's own files first, then the subfolder's, by bare name with letters in either case together;
    // exact ".rmf" and the prefix only.
    QCOMPARE(
        comboItems(child<QComboBox>(*form, "cbReportList")), QStringList({u"a"_s, u"B"_s, u"乙"_s, u"甲"_s, u"子"_s}));
    // The first entry is selected when the window opens.
    QCOMPARE(child<QComboBox>(*form, "cbReportList")->currentIndex(), 0);
    // Opening in plain mode creates the template folder.
    QVERIFY(QFileInfo(templateDir()).isDir());
    QVERIFY(child<QPushButton>(*form, "btnPrint")->isVisible() && child<QPushButton>(*form, "rbbMore")->isVisible());

    // A report found in a subfolder is looked for in the folder itself.
    child<QComboBox>(*form, "cbReportList")->setCurrentIndex(4);
    child<QPushButton>(*form, "btnPrint")->click();
    QCOMPARE(boxTexts(), QStringList {u"1|报表文件("_s + local(u"运单-子.rmf"_s) + u")不存在，不能打印！"_s});
    QVERIFY(jobTexts().isEmpty());

    // The folder is created when missing.
    m_folder = std::make_unique<QTemporaryDir>();
    // The new temporary folder has no report folder; opening must create it and list nothing.
    auto empty = openManager();
    QVERIFY(QFileInfo(localDir()).isDir());
    QCOMPARE(child<QComboBox>(*empty, "cbReportList")->count(), 0);
    m_boxes.clear();
    // With nothing to select, preview only asks for a report to be chosen.
    child<QPushButton>(*empty, "btnPreviewReport")->click();
    QCOMPARE(boxTexts(), QStringList {u"1|请选择报表！"_s});
}

void TestFrmPrint::listMode_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("boxes");

    // In a JSON string "\\" is one backslash, so the second element's file is sub\收货.rmf; the list
    // shows the remarks.
    QTest::newRow("two elements")
        << uR"([{"reportFileName":"发货.rmf","reportFileRemark":"发货单"},{"reportFileName":"sub\\收货.rmf","reportFileRemark":"收货单"}])"_s
        << QStringList {u"发货单"_s, u"收货单"_s} << QStringList {};
    // "[ ]" with a blank lists the folder's names like plain mode, while the panel keeps the
    // list-mode layout checked below.
    QTest::newRow("empty array with a blank lists the folder's names")
        << u"[ ]"_s << QStringList {u"甲"_s} << QStringList {};
    // A value that is no array is named in an error box, and the folder's names are listed.
    QTest::newRow("not an array") << u"{\"a\":1}"_s << QStringList {u"甲"_s}
                                  << QStringList {u"1|报表文件列表参数错误：{\"a\":1}"_s};
}

void TestFrmPrint::listMode()
{
    QFETCH(QString, list);
    QFETCH(QStringList, items);
    QFETCH(QStringList, boxes);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲标题"_s)));
    QVERIFY(writeReport(u"发货.rmf"_s, templateBytes(u"发货标题"_s)));
    QVERIFY(writeReport(u"sub/收货.rmf"_s, templateBytes(u"收货标题"_s)));
    auto form = openManager(list);
    QCOMPARE(comboItems(child<QComboBox>(*form, "cbReportList")), items);
    QCOMPARE(boxTexts(), boxes);
    // The folded panel offers design and close only.
    QVERIFY(child<QPushButton>(*form, "btnPrint")->isHidden()
        && child<QPushButton>(*form, "btnPreviewReport")->isHidden()
        && child<QPushButton>(*form, "rbbMore")->isHidden());
    QCOMPARE(
        child<QPushButton>(*form, "btnDesignReport")->geometry(), child<QPushButton>(*form, "btnPrint")->geometry());
    QCOMPARE(
        child<QPushButton>(*form, "btnClose")->geometry(), child<QPushButton>(*form, "btnPreviewReport")->geometry());
    QVERIFY(child<QPushButton>(*form, "btnDesignReport")->isVisible());

    // Design opens the element's file, a subfolder inside the report folder included.
    m_boxes.clear();
    // Picks the last entry: 收货单 for two elements, otherwise 甲.
    child<QComboBox>(*form, "cbReportList")->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->count() - 1);
    child<QPushButton>(*form, "btnDesignReport")->click();
    if (items.size() == 2) {
        // The element's name with a backslash is found inside the report folder; the hook records
        // only the file name.
        QCOMPARE(m_designs, QStringList {u"收货.rmf"_s});
        QVERIFY(m_boxes.isEmpty());
    } else {
        // No element names the shown text: the list error (when it is no array) and the missing file.
        QVERIFY(m_designs.isEmpty());
        // No element belongs to the shown text, so the file name is empty and the path ends in
        // "/".
        QCOMPARE(m_boxes.last().text, u"报表文件("_s + localDir() + u"/)不存在，不能设计！"_s);
        // One box more than those shown on opening.
        QCOMPARE(m_boxes.size(), boxes.size() + 1);
    }
}

void TestFrmPrint::printDialogRule()
{
    QVERIFY(writeReport(u"运单-标准.rmf"_s, templateBytes(u"t"_s)));
    QVERIFY(writeReport(u"运单-标签-按主项循环.rmf"_s, templateBytes(u"t"_s)));
    QVERIFY(writeReport(u"运单-明细-按明细循环.rmf"_s, templateBytes(u"t"_s)));
    auto form = openManager();
    // Checked at the start, since the first entry is the plain 标准.
    QVERIFY(child<QCheckBox>(*form, "ckb_WGPX")->isChecked());
    TRMReport& report = m_module->RMReport;
    const auto choose = [&](const QString& name) {
        child<QComboBox>(*form, "cbReportList")
            ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(name));
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is sent by hand to run the window's handler.
        emit child<QComboBox>(*form, "cbReportList")
            ->activated(child<QComboBox>(*form, "cbReportList")->currentIndex());
    };
    choose(u"标签-按主项循环"_s);
    // Names ending in 按主项循环 or 按明细循环 loop over records; choosing one clears the box and the
    // report's print dialog.
    QVERIFY(!child<QCheckBox>(*form, "ckb_WGPX")->isChecked() && !report.showPrintDialog());
    choose(u"标准"_s);
    QVERIFY(child<QCheckBox>(*form, "ckb_WGPX")->isChecked() && report.showPrintDialog());
    choose(u"明细-按明细循环"_s);
    QVERIFY(!child<QCheckBox>(*form, "ckb_WGPX")->isChecked() && !report.showPrintDialog());
    // Clicking the box turns the print dialog back on for the loop report as well.
    child<QCheckBox>(*form, "ckb_WGPX")->click();
    QVERIFY(report.showPrintDialog());
}

// --- printing modes ---------------------------------------------------------------------------------

void TestFrmPrint::printModes_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("source"); // the data source the template lists
    QTest::addColumn<QStringList>("cds1");
    QTest::addColumn<QStringList>("cds2");
    // One entry per expected job, in order.
    QTest::addColumn<QStringList>("jobs"); // each job's text, lines joined by blanks

    const QStringList three {u"甲|A"_s, u"乙|B"_s, u"丙|C"_s};
    // One job per row of data set 1; the line memo shows that job's row as both numbers, and every
    // job lists all three names.
    QTest::newRow("per master record: one job each, line numbers")
        << u"标签-按主项循环"_s << u"DataSet1"_s << three << QStringList {}
        << QStringList {
               u"标题 第1行/1 标题 甲 乙 丙"_s, u"标题 第2行/2 标题 甲 乙 丙"_s, u"标题 第3行/3 标题 甲 乙 丙"_s};
    // With data set 1 empty the loop falls back to one plain job, whose line number is 0.
    QTest::newRow("per master record, cds1 empty: plain")
        << u"标签-按主项循环"_s << u"DataSet2"_s << QStringList {} << QStringList {u"子|X"_s}
        << QStringList {u"标题 第0行/0 标题 子"_s};
    // One job per row of data set 2, two jobs here; data set 1's three rows do not count.
    QTest::newRow("per detail record") << u"明细-按明细循环"_s << u"DataSet2"_s << three
                                       << QStringList {u"子一|X"_s, u"子二|Y"_s}
                                       << QStringList {
                                              u"标题 第1行/1 标题 子一 子二"_s, u"标题 第2行/2 标题 子一 子二"_s};
    // "[px1=Group,Group]" sorts by Group descending, as C, B, A (丙 乙 甲) in every job shows.
    QTest::newRow("sorted descending before the loop")
        << u"标签[px1=Group,Group]-按主项循环"_s << u"DataSet1"_s << three << QStringList {}
        << QStringList {
               u"标题 第1行/1 标题 丙 乙 甲"_s, u"标题 第2行/2 标题 丙 乙 甲"_s, u"标题 第3行/3 标题 丙 乙 甲"_s};
    // Names sort in the code page's (pinyin) order: 子一 (yi) after 子二 (er).
    QTest::newRow("two sort parts") << u"标准[px1=Name][px2=Name,Name]"_s << u"DataSet2"_s << three
                                    << QStringList {u"子二|X"_s, u"子一|Y"_s}
                                    << QStringList {u"标题 第0行/0 标题 子一 子二"_s};
    // A plain report prints one job with line number 0.
    QTest::newRow("plain") << u"标准"_s << u"DataSet1"_s << three << QStringList {}
                           << QStringList {u"标题 第0行/0 标题 甲 乙 丙"_s};
}

void TestFrmPrint::printModes()
{
    QFETCH(QString, report);
    QFETCH(QString, source);
    QFETCH(QStringList, cds1);
    QFETCH(QStringList, cds2);
    QFETCH(QStringList, jobs);
    fillRows(m_module->cds1, cds1);
    // Data set 2 is filled only when the row gives rows; otherwise it stays as init left it.
    if (!cds2.isEmpty()) {
        fillRows(m_module->cds2, cds2);
    }
    // The template's name is 运单- plus the row's report name, with the two-number line memo and the
    // row's data source.
    QVERIFY(
        writeReport(PrintType + u'-' + report + u".rmf"_s, templateBytes(u"标题"_s, u"第[Line#]行/[Line#]"_s, source)));
    auto form = openManager();
    // It is the only report, so it is selected.
    QCOMPARE(child<QComboBox>(*form, "cbReportList")->currentText(), report);
    child<QPushButton>(*form, "btnPrint")->click();
    QCOMPARE(boxTexts(), QStringList {});
    QCOMPARE(jobTexts(), jobs);

    // The preview runs the same way, one preview per job.
    child<QPushButton>(*form, "btnPreviewReport")->click();
    // Preview yields one preview per job, with the same text.
    QCOMPARE(m_previews.size(), jobs.size());
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        QCOMPARE(m_previews[i].lines.join(u' '), jobs[i]);
        // Previews from the preview button carry no design button.
        QCOMPARE(m_previews[i].buttons & TRMReport::pbDesign, 0);
    }
}

void TestFrmPrint::grouping_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("cds1");
    QTest::addColumn<QStringList>("cds2");
    // The text of each group's preview, in order.
    QTest::addColumn<QStringList>("previews");
    QTest::addColumn<QStringList>("boxes");

    const QStringList runs {u"甲|A"_s, u"乙|A"_s, u"丙|B"_s, u"丁|B"_s, u"戊|A"_s};
    // A, A, B, B, A makes three runs: consecutive equal values form a group, and the last A is a
    // group of its own; the line memo shows each group's row count here.
    QTest::newRow("runs of equal values, not distinct values")
        << u"分单-按[Group]分组"_s << runs << QStringList {}
        << QStringList {u"标题 2 标题 甲 乙"_s, u"标题 2 标题 丙 丁"_s, u"标题 1 标题 戊"_s} << QStringList {};
    // "[px1=Group]" sorts before grouping, so the three A rows come together.
    QTest::newRow("after the name's sort")
        << u"分单[px1=Group]-按[Group]分组"_s << runs << QStringList {}
        << QStringList {u"标题 3 标题 甲 乙 戊"_s, u"标题 2 标题 丙 丁"_s} << QStringList {};
    QTest::newRow("one row") << u"分单-按[Group]分组"_s << QStringList {u"甲|A"_s} << QStringList {}
                             << QStringList {u"标题 1 标题 甲"_s} << QStringList {};
    // The last row closes the group it belongs to instead of being dropped or standing alone.
    QTest::newRow("last row joins its group")
        << u"分单-按[Group]分组"_s << QStringList {u"甲|A"_s, u"乙|B"_s, u"丙|B"_s} << QStringList {}
        << QStringList {u"标题 1 标题 甲"_s, u"标题 2 标题 乙 丙"_s} << QStringList {};
    // Grouping on data set 2: X and Y give one group each, and data set 1 is not grouped.
    QTest::newRow("detail grouping") << u"分单-按[Group]明细分组"_s << QStringList {u"主|M"_s}
                                     << QStringList {u"子一|X"_s, u"子二|Y"_s}
                                     << QStringList {u"标题 1 标题 子一"_s, u"标题 1 标题 子二"_s} << QStringList {};
    // A group field the set lacks gives one box and no preview.
    QTest::newRow("missing field") << u"分单-按[客户]分组"_s << runs << QStringList {} << QStringList {}
                                   << QStringList {u"1|字段名【客户】不存在！"_s};
}

void TestFrmPrint::grouping()
{
    QFETCH(QString, report);
    QFETCH(QStringList, cds1);
    QFETCH(QStringList, cds2);
    QFETCH(QStringList, previews);
    QFETCH(QStringList, boxes);
    fillRows(m_module->cds1, cds1);
    if (!cds2.isEmpty()) {
        fillRows(m_module->cds2, cds2);
    }
    // Detail grouping is chosen by the name, and its template lists data set 2.
    const bool detail = report.contains(u"明细分组"_s);
    QVERIFY(writeReport(PrintType + u'-' + report + u".rmf"_s,
        templateBytes(u"标题"_s, u"[Line#]"_s, detail ? u"DataSet2"_s : u"DataSet1"_s)));
    auto form = openManager();
    TClientDataSet& work = detail ? m_module->cds2 : m_module->cds1;
    // The names before printing, to compare the row count after each button.
    const QStringList before = names(work);

    // Both buttons preview the groups; nothing goes to the printer directly.
    for (QPushButton* button : {child<QPushButton>(*form, "btnPrint"), child<QPushButton>(*form, "btnPreviewReport")}) {
        m_previews.clear();
        m_boxes.clear();
        button->click();
        QStringList shown;
        for (const Preview& preview : std::as_const(m_previews)) {
            shown << preview.lines.join(u' ');
        }
        QCOMPARE(shown, previews);
        QCOMPARE(boxTexts(), boxes);
        QVERIFY(jobTexts().isEmpty());
        // The work data set holds all its rows again (in the name's order).
        QCOMPARE(names(work).size(), before.size());
    }
}

void TestFrmPrint::sortErrors_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("job");

    // A px index that is no integer gives a box naming it, and the sort part before it still
    // applies.
    QTest::newRow("not a number, earlier parts stay")
        << u"标准[px1=Name,Name][pxX=A]"_s << QStringList {u"3|添加排序报错！“X”不是有效的整数"_s}
        << u"标题 第0行/0 标题 乙 甲 丙"_s; // pinyin order, descending
    // A missing field stops the reading of sort parts, so the valid part after it is not applied
    // and the rows keep their order.
    QTest::newRow("missing field ends the scan")
        << u"标准[px1=客户][px1=Name,Name]"_s << QStringList {u"3|添加排序报错！数据集1没有字段“客户”"_s}
        << u"标题 第0行/0 标题 甲 乙 丙"_s;
    // Indexes 0 and 11 are ignored without a box, and no sort is applied.
    QTest::newRow("0 and 11 stop quietly")
        << u"标准[px0=Name][px11=Name]"_s << QStringList {} << u"标题 第0行/0 标题 甲 乙 丙"_s;
    // A part without its closing bracket is ignored without a box.
    QTest::newRow("no closing bracket") << u"标准[px1=Name,Name"_s << QStringList {} << u"标题 第0行/0 标题 甲 乙 丙"_s;
}

void TestFrmPrint::sortErrors()
{
    QFETCH(QString, report);
    QFETCH(QStringList, boxes);
    QFETCH(QString, job);
    fillRows(m_module->cds1, {u"甲|A"_s, u"乙|B"_s, u"丙|C"_s});
    QVERIFY(writeReport(PrintType + u'-' + report + u".rmf"_s, templateBytes(u"标题"_s, u"第[Line#]行/[Line#]"_s)));
    auto form = openManager();
    // One job each time, whether the sort parts applied or not.
    child<QPushButton>(*form, "btnPrint")->click();
    QCOMPARE(boxTexts(), boxes);
    QCOMPARE(jobTexts(), QStringList {job});
}

void TestFrmPrint::runsStartFromTheBackup()
{
    // Groups B, A, B in input order; only the sort brings the two B rows together.
    fillRows(m_module->cds1, {u"甲|B"_s, u"乙|A"_s, u"丙|B"_s});
    fillRows(m_module->cds3, {u"三|Z"_s});
    // cds3 starts closed, and the checks below expect it still closed after the previews and the
    // print.
    m_module->cds3.close(); // a closed set stays closed
    QVERIFY(writeReport(u"运单-分单[px1=Name,Name]-按[Group]分组.rmf"_s, templateBytes(u"标题"_s, u"[Line#]"_s)));
    QVERIFY(writeReport(u"运单-标准.rmf"_s, templateBytes(u"标题"_s, u"[Line#]"_s)));
    auto form = openManager();
    child<QComboBox>(*form, "cbReportList")
        ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(u"分单[px1=Name,Name]-按[Group]分组"_s));
    // A second preview runs from the same starting state as the first and must give the same
    // groups.
    child<QPushButton>(*form, "btnPreviewReport")->click();
    child<QPushButton>(*form, "btnPreviewReport")->click();
    // By name descending in pinyin order (乙 yi, 甲 jia, 丙 bing): groups A, then B twice; the same both times.
    QCOMPARE(m_previews.size(), 4);
    QCOMPARE(m_previews[0].lines.join(u' '), u"标题 1 标题 乙"_s);
    QCOMPARE(m_previews[1].lines.join(u' '), u"标题 2 标题 甲 丙"_s);
    QCOMPARE(m_previews[2].lines, m_previews[0].lines);
    QCOMPARE(m_previews[3].lines, m_previews[1].lines);
    QVERIFY(!m_module->cds3.active());

    // The plain report sees the rows as they came, neither sorted nor grouped.
    child<QComboBox>(*form, "cbReportList")
        ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(u"标准"_s));
    child<QPushButton>(*form, "btnPrint")->click();
    // The plain report prints after the grouped previews and sees the rows in their input order,
    // not sorted or grouped.
    QCOMPARE(jobTexts(), QStringList {u"标题 0 标题 甲 乙 丙"_s});
    QVERIFY(!m_module->cds3.active());
    // Data set 1 has its rows back in their input order.
    QCOMPARE(names(m_module->cds1), QStringList({u"甲"_s, u"乙"_s, u"丙"_s}));
}

void TestFrmPrint::missingReports_data()
{
    QTest::addColumn<QString>("list");
    // The path the box shows after localDir: plain mode shows the report folder plus "/运单-无.rmf",
    // list mode the element's name as written.
    QTest::addColumn<QString>("shownPath");

    QTest::newRow("plain mode, missing file") << u"[]"_s << u"/运单-无.rmf"_s;
    QTest::newRow("list mode, parent folder")
        << uR"([{"reportFileName":"..\\..\\运单-外.rmf","reportFileRemark":"无"}])"_s << u"/..\\..\\运单-外.rmf"_s;
    // A name starting with "/" is shown after localDir, giving "//" in the message, and is not
    // opened as an absolute path.
    QTest::newRow("list mode, root") << uR"([{"reportFileName":"/tmp/运单-外.rmf","reportFileRemark":"无"}])"_s
                                     << u"//tmp/运单-外.rmf"_s;
    QTest::newRow("list mode, drive") << uR"([{"reportFileName":"C:\\运单-外.rmf","reportFileRemark":"无"}])"_s
                                      << u"/C:\\运单-外.rmf"_s;
    QTest::newRow("list mode, control character")
        << uR"([{"reportFileName":"a\u0001.rmf","reportFileRemark":"无"}])"_s << u"/a\u0001.rmf"_s;
}

void TestFrmPrint::missingReports()
{
    QFETCH(QString, list);
    QFETCH(QString, shownPath);
    // A template outside the report folder that an escaping name would reach.
    QVERIFY(writeLocalFile(m_folder->filePath(u"Report/运单-外.rmf"_s), templateBytes(u"外"_s)));
    QVERIFY(writeLocalFile(m_folder->filePath(u"运单-外.rmf"_s), templateBytes(u"外"_s)));
    // Only a backup of 运单-无.rmf exists; it must not stand in for the missing file.
    QVERIFY(writeReport(u"运单-无.rmf.bak"_s, templateBytes(u"外"_s)));
    auto form = openManager(list, true);
    // Plain mode lists no 运单-*.rmf here, so the entry is added by hand to be selected.
    if (child<QComboBox>(*form, "cbReportList")->count() == 0) {
        child<QComboBox>(*form, "cbReportList")->addItem(u"无"_s);
    }
    child<QComboBox>(*form, "cbReportList")
        ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(u"无"_s));
    const QString path = localDir() + shownPath;
    // Each of the four buttons is pressed; in list mode the hidden ones are disabled and press to
    // no effect, leaving only design's box.
    child<QPushButton>(*form, "btnPrint")->click();
    child<QPushButton>(*form, "btnPreviewReport")->click();
    child<QPushButton>(*form, "btnDesignReport")->click();
    child<QPushButton>(*form, "btnDeleteReport")->click();
    // List mode offers design and close only.
    const QString design = u"1|报表文件("_s + path + u")不存在，不能设计！"_s;
    QCOMPARE(boxTexts(),
        list != u"[]"_s ? QStringList {design}
                        : QStringList({u"1|报表文件("_s + path + u")不存在，不能打印！"_s,
                            u"1|报表文件("_s + path + u")不存在，不能打印！"_s,
                            design,
                            u"1|报表文件("_s + path + u")不存在！"_s}));
    QVERIFY(jobTexts().isEmpty() && m_previews.isEmpty() && m_designs.isEmpty());
    // The templates outside the folder are still there and were never opened, previewed or
    // designed.
    QVERIFY(QFileInfo::exists(m_folder->filePath(u"Report/运单-外.rmf"_s)));
    QVERIFY(QFileInfo::exists(m_folder->filePath(u"运单-外.rmf"_s)));
}

void TestFrmPrint::design()
{
    fillRows(m_module->cds1, {u"甲|B"_s, u"乙|A"_s});
    // The report's name sorts by Group, so the design hook runs on sorted data.
    QVERIFY(writeReport(u"运单-设计[px1=Group].rmf"_s, templateBytes(u"标题"_s)));
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, "btnDesignReport")->click();
    QCOMPARE(m_designs, QStringList {u"运单-设计[px1=Group].rmf"_s});
    // The designer sees the name's sort.
    QCOMPARE(names(m_module->cds1), QStringList({u"乙"_s, u"甲"_s}));
    QVERIFY(m_boxes.isEmpty());
}

void TestFrmPrint::damagedTemplate_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("button");
    // The box's kind and text up to the engine's reason, which the test appends.
    QTest::addColumn<QString>("failure"); // the box's kind and text before the engine's reason

    QTest::newRow("print") << u"标准"_s << u"btnPrint"_s << u"3|直接打印失败！\r\n"_s;
    QTest::newRow("preview") << u"标准"_s << u"btnPreviewReport"_s << u"3|预览打印失败！\r\n"_s;
    QTest::newRow("print per master record") << u"标签-按主项循环"_s << u"btnPrint"_s << u"3|直接打印失败！\r\n"_s;
    QTest::newRow("preview per detail record")
        << u"明细-按明细循环"_s << u"btnPreviewReport"_s << u"3|预览打印失败！\r\n"_s;
    QTest::newRow("print per group") << u"分单-按[Group]分组"_s << u"btnPrint"_s << u"3|直接打印失败！\r\n"_s;
    // The error box of a handler's failure: the reason alone.
    QTest::newRow("design") << u"标准"_s << u"btnDesignReport"_s << QString::number(MsgBox::KindError) + u'|';
    // The add panel's blank template is the damaged file; its box has no reason appended.
    QTest::newRow("add from a damaged blank template") << u"新单"_s << u"btnAddNewReport"_s << u"3|添加报表失败！"_s;
}

void TestFrmPrint::damagedTemplate()
{
    // A template cut short (a copy that broke off): nothing is printed, previewed or designed in its place, and
    // the box says why.
    QFETCH(QString, report);
    QFETCH(QString, button);
    QFETCH(QString, failure);
    fillRows(m_module->cds1, {u"甲|A"_s, u"乙|B"_s});
    fillRows(m_module->cds2, {u"子|X"_s});
    const QByteArray whole = templateBytes(u"标题"_s, u"第[Line#]行"_s);
    // Keeps the first half of a whole template.
    const QByteArray damaged = whole.left(whole.size() / 2);
    const bool add = button == u"btnAddNewReport"_s;
    // The add row damages the blank template in the template folder, the other rows the report in
    // the local folder.
    const QString file = add ? templateDir() + u"/[空报表].rmf"_s : local(PrintType + u'-' + report + u".rmf"_s);
    QVERIFY(writeLocalFile(file, damaged));
    QString reason;
    // The engine itself must refuse the file; its reason is what the print and preview boxes end
    // with.
    QVERIFY(!TRMReport().LoadFromFile(file, &reason));
    QVERIFY2(reason.contains(u"已损坏"_s), qPrintable(reason));
    auto form = openManager(u"[]"_s, true);
    if (add) {
        child<QPushButton>(*form, "btnAddReport")->click();
        child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
        // The typed name is the row's report name, 新单.
        child<QLineEdit>(*form, "edtNewReportName")->setText(report);
    }
    child<QPushButton>(*form, qPrintable(button))->click();
    QCOMPARE(boxTexts(), QStringList {add ? failure : failure + reason});
    QCOMPARE(jobTexts(), QStringList());
    QVERIFY(m_previews.isEmpty());
    QVERIFY(m_designs.isEmpty());
    // The window stays open after the failure.
    QVERIFY(form->isVisible());
}

void TestFrmPrint::printsOnTheCupsQueue()
{
    // Without the variable the print goes to a real queue, in this test the one PdfQueue provides;
    // the guard sets the variable back even when a check fails.
    qunsetenv("TESSLING_PRINT_TO_DIR");
    const auto restore = qScopeGuard([this] { qputenv("TESSLING_PRINT_TO_DIR", QFile::encodeName(m_jobs.path())); });
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    // acquire returns an empty string when the queue can be used, otherwise the reason, which
    // becomes the failure message.
    QVERIFY2(held.isEmpty(), qPrintable(held));
    // A random suffix keeps text from earlier runs in the queue's file from matching.
    const QString marker = u"收件人"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    fillRows(m_module->cds1, {u"甲|A"_s, marker + u"|B"_s});
    QVERIFY(writeReport(u"运单-标签[px1=Name,Name]-按主项循环.rmf"_s,
        templateBytes(u"标题"_s, u"第[Line#]张"_s, u"DataSet1"_s, TestUtil::PdfQueue::name())));
    auto form = openManager();
    // Choosing the loop report turns off the print dialog, which is why the print is sent straight
    // away.
    emit child<QComboBox>(*form, "cbReportList")->activated(0); // a loop report: no print dialog
    child<QPushButton>(*form, "btnPrint")->click();
    QCOMPARE(boxTexts(), QStringList {});
    // Jobs of one queue land in one file: the last job is the second record's.
    const QString text = queue.waitForText(u"第2张"_s);
    QVERIFY2(text.contains(u"第2张"_s), qPrintable(text + TestUtil::PdfQueue::queueState()));
    const QStringList printed = lines(text);
    // Each job lists both rows; the descending name sort puts the marker's row ahead of 甲.
    QVERIFY2(printed.indexOf(marker) >= 0 && printed.indexOf(marker) < printed.indexOf(u"甲"_s), qPrintable(text));
}

// --- maintenance ------------------------------------------------------------------------------------

void TestFrmPrint::addReport_data()
{
    QTest::addColumn<QString>("list");
    // The file name the new report gets, without ".rmf".
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("newList");

    // List mode offers no maintenance (listModeOffersDesignAndCloseOnly).
    QTest::newRow("plain mode") << u"[]"_s << u"运单-新单"_s << u"[]"_s;
}

void TestFrmPrint::addReport()
{
    QFETCH(QString, list);
    QFETCH(QString, file);
    QFETCH(QString, newList);
    // The blank template has no data band, since its source is empty.
    QVERIFY(writeLocalFile(templateDir() + u"/[空报表].rmf"_s, templateBytes(u"空"_s, {}, {})));
    // The second template has no title memo; it fills the second entry of the template list.
    QVERIFY(writeLocalFile(templateDir() + u"/标签.rmf"_s, templateBytes(u"签"_s, {}, {}, {}, false)));
    fillRows(m_module->cds1, {u"甲|B"_s, u"乙|A"_s});
    auto form = openManager(list);
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "btnAddReport")->click();
    QVERIFY(child<QFrame>(*form, "pnlCreateReport")->isVisible());
    QCOMPARE(child<QListWidget>(*form, "flbReportTemp")->count(), 2);
    child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
    // Blanks around the name are trimmed, so the file is 运单-新单.rmf.
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"  新单 "_s);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    const QString path = local(file + u".rmf"_s);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(boxTexts(), QStringList {u"2|添加报表成功！"_s});
    // The preview showed the new report with its title set and the design button, for this preview only.
    QCOMPARE(m_previews.size(), 1);
    QVERIFY(m_previews[0].buttons & TRMReport::pbDesign);
    // The title memo shows the new report's name, so the blank template previews as its title 空
    // followed by 新单.
    QCOMPARE(m_previews[0].lines.join(u' '), u"空 新单"_s);
    // The design button is there for this preview only and is gone from the report afterwards.
    QVERIFY(!(m_module->RMReport.previewButtons() & TRMReport::pbDesign));
    QVERIFY(!child<QFrame>(*form, "pnlCreateReport")->isVisible());
    if (list == u"[]"_s) {
        QCOMPARE(child<QComboBox>(*form, "cbReportList")->currentText(), u"新单"_s);
    } else {
        QCOMPARE(form->reportFileList(), newList);
        QCOMPARE(comboItems(child<QComboBox>(*form, "cbReportList")), QStringList({u"旧单"_s, u"新单"_s}));
    }

    // The same name again is refused; nothing is copied over it.
    m_boxes.clear();
    child<QPushButton>(*form, "btnAddReport")->click();
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"新单"_s);
    child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(1);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    QCOMPARE(boxTexts(), QStringList {u"3|新的报表名称【新单】已经存在了！"_s});
    QCOMPARE(m_previews.size(), 1);

    // The run before the preview sorts by the new name.
    m_boxes.clear();
    // The preview of a new name with a sort part sorts data set 1 by Group (乙 in A before 甲 in B),
    // and the set keeps that order afterwards.
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"排序[px1=Group]"_s);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    QCOMPARE(boxTexts(), QStringList {u"2|添加报表成功！"_s});
    QCOMPARE(names(m_module->cds1), QStringList({u"乙"_s, u"甲"_s}));
}

void TestFrmPrint::addReportRefusals()
{
    auto form = openManager();
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "btnAddReport")->click();
    // The first press comes before any template exists; the second window, opened after one is
    // written, gets a press without a chosen template, then a name of blanks.
    child<QPushButton>(*form, "btnAddNewReport")->click();
    QVERIFY(writeLocalFile(templateDir() + u"/[空报表].rmf"_s, templateBytes(u"空"_s, {}, {})));
    form->close();
    form = openManager();
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "btnAddReport")->click();
    child<QPushButton>(*form, "btnAddNewReport")->click();
    child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"   "_s);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    QCOMPARE(boxTexts(),
        QStringList(
            {u"1|无报表模版,不能新建报表！"_s, u"1|请先选择相应的报表模版！"_s, u"3|新的报表名称不能为空！"_s}));

    // A preview that fails: the operation fails, the design button goes all the same, the copy stays.
    m_boxes.clear();
    // A failing preview fails the add, but the design button is still taken away, the panel stays
    // open and the new file stays as the only file in the folder.
    m_failPreview = true;
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"坏单"_s);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    QCOMPARE(boxTexts(), QStringList {u"3|添加报表失败！"_s});
    QVERIFY(!(m_module->RMReport.previewButtons() & TRMReport::pbDesign));
    QVERIFY(child<QFrame>(*form, "pnlCreateReport")->isVisible());
    QVERIFY(QFileInfo::exists(local(u"运单-坏单.rmf"_s)));
    QCOMPARE(QDir(localDir()).entryList(QDir::Files), QStringList {u"运单-坏单.rmf"_s});
}

void TestFrmPrint::deleteReport_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("newList");

    QTest::newRow("plain, no") << u"[]"_s << int(MsgBox::No) << QStringList({u"乙"_s, u"甲"_s}) << u"[]"_s;
    QTest::newRow("plain, yes") << u"[]"_s << int(MsgBox::Yes) << QStringList({u"乙"_s}) << u"[]"_s;
}

void TestFrmPrint::deleteReport()
{
    QFETCH(QString, list);
    QFETCH(int, answer);
    QFETCH(QStringList, items);
    QFETCH(QString, newList);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    QVERIFY(writeReport(u"运单-乙.rmf"_s, templateBytes(u"乙"_s)));
    auto form = openManager(list, true);
    child<QComboBox>(*form, "cbReportList")
        ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(list == u"[]"_s ? u"甲"_s : u"甲单"_s));
    // The answer goes to the confirm box, which has kind 6 here.
    m_answers << answer;
    child<QPushButton>(*form, "btnDeleteReport")->click();
    // Plain mode names the report by its bare name.
    const QString fileName = list == u"[]"_s ? u"甲"_s : u"运单-甲.rmf"_s;
    QStringList expected {u"6|确实要删除报表【"_s + fileName + u"】吗？"_s};
    if (answer == MsgBox::Yes) {
        expected << u"2|删除成功！"_s;
    }
    QCOMPARE(boxTexts(), expected);
    // The file goes only on Yes.
    QCOMPARE(QFileInfo::exists(local(u"运单-甲.rmf"_s)), answer != MsgBox::Yes);
    QVERIFY(QFileInfo::exists(local(u"运单-乙.rmf"_s)));
    QCOMPARE(comboItems(child<QComboBox>(*form, "cbReportList")), items);
    QCOMPARE(form->reportFileList(), newList);
}

void TestFrmPrint::renameAndSaveAs_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("newFile");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("newList");

    QTest::newRow("plain rename") << u"[]"_s << true << u"运单-丙.rmf"_s << QStringList({u"丙"_s}) << u"[]"_s;
    QTest::newRow("plain save as") << u"[]"_s << false << u"运单-丙.rmf"_s << QStringList({u"丙"_s, u"甲"_s})
                                   << u"[]"_s;
}

void TestFrmPrint::renameAndSaveAs()
{
    QFETCH(QString, list);
    QFETCH(bool, rename);
    QFETCH(QString, newFile);
    QFETCH(QStringList, items);
    QFETCH(QString, newList);
    const QByteArray content = templateBytes(u"甲"_s);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, content));
    auto form = openManager(list, true);
    (rename ? child<QPushButton>(*form, "btnEditReportNameMain") : child<QPushButton>(*form, "RzBitBtn2"))->click();
    QVERIFY(child<QFrame>(*form, "pnlEditReportName")->isVisible());
    QCOMPARE(child<QLabel>(*form, "lblEditCaption")->text(), rename ? u"修改报表名称"_s : u"另存报表"_s);
    QCOMPARE(child<QPushButton>(*form, "btnEditReportName")->text(), rename ? u"修改"_s : u"另存"_s);
    QCOMPARE(child<QLineEdit>(*form, "edtOldReportName_Edit")->text(),
        child<QComboBox>(*form, "cbReportList")->currentText());
    if (rename) {
        // That label shows in list mode only.
        QCOMPARE(child<QLabel>(*form, "rlbEditInfo2")->isVisibleTo(form.get()), list != u"[]"_s);
    }

    // Empty and existing names first.
    child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(u" "_s);
    child<QPushButton>(*form, "btnEditReportName")->click();
    const QString taken = list == u"[]"_s ? u"甲"_s : u"运单-甲"_s;
    child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(taken);
    child<QPushButton>(*form, "btnEditReportName")->click();
    QCOMPARE(boxTexts(), QStringList({u"3|新报表名称不能为空！"_s, u"3|新报表名称【"_s + taken + u"】已经存在了！"_s}));

    m_boxes.clear();
    // Blanks around the name are trimmed, giving 运单-丙.rmf.
    child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(u" 丙 "_s);
    child<QPushButton>(*form, "btnEditReportName")->click();
    QCOMPARE(boxTexts(), QStringList {rename ? u"2|修改报表名称成功！"_s : u"2|另存报表成功！"_s});
    // The new file holds the old one's bytes unchanged.
    QCOMPARE(readLocalFile(local(newFile)), content);
    QCOMPARE(QFileInfo::exists(local(u"运单-甲.rmf"_s)), !rename);
    QCOMPARE(comboItems(child<QComboBox>(*form, "cbReportList")), items);
    QCOMPARE(form->reportFileList(), newList);
    QVERIFY(!child<QFrame>(*form, "pnlEditReportName")->isVisible());
    // No temporary *.part* file may remain, hidden ones included.
    QVERIFY(QDir(localDir()).entryList({u"*.part*"_s}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestFrmPrint::longNames_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("success");

    QTest::newRow("save as") << u"RzBitBtn2"_s << u"2|另存报表成功！"_s;
    QTest::newRow("rename") << u"btnEditReportNameMain"_s << u"2|修改报表名称成功！"_s;
    QTest::newRow("add") << u"btnAddReport"_s << u"2|添加报表成功！"_s;
}

void TestFrmPrint::longNames()
{
    // The longest name the file system takes: "运单-" + name + ".rmf" is 255 bytes.
    QFETCH(QString, button);
    QFETCH(QString, success);
    // U+957F takes 3 bytes in UTF-8, so 81 of them and "a" make 244 bytes; "运单-" adds 7 and ".rmf"
    // 4, giving 255.
    const QString name = QString(81, QChar(0x957F)) + u'a';
    const QString file = PrintType + u'-' + name + u".rmf"_s;
    QCOMPARE(QFile::encodeName(file).size(), 255);
    const QByteArray content = templateBytes(u"甲"_s);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, content));
    QVERIFY(writeLocalFile(templateDir() + u"/[空报表].rmf"_s, content));
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, qPrintable(button))->click();
    if (button == u"btnAddReport"_s) {
        child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
        child<QLineEdit>(*form, "edtNewReportName")->setText(name);
        child<QPushButton>(*form, "btnAddNewReport")->click();
    } else {
        child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(name);
        child<QPushButton>(*form, "btnEditReportName")->click();
    }
    QCOMPARE(boxTexts(), QStringList {success});
    QCOMPARE(readLocalFile(local(file)), content);
    QCOMPARE(child<QComboBox>(*form, "cbReportList")->currentText(), name);
    QStringList expected {file};
    // Rename leaves only the new file; save as and add keep 运单-甲.rmf as well.
    if (button != u"btnEditReportNameMain"_s) {
        expected << u"运单-甲.rmf"_s;
    }
    expected.sort();
    // Hidden files are listed too, so a leftover temporary file would show.
    QStringList present = QDir(localDir()).entryList(QDir::Files | QDir::Hidden);
    present.sort();
    QCOMPARE(present, expected);
}

void TestFrmPrint::upload_data()
{
    QTest::addColumn<bool>("onServer");
    // A nonzero answer is queued for the replace prompt.
    QTest::addColumn<int>("answer"); // 0: no prompt expected
    QTest::addColumn<bool>("sent");

    QTest::newRow("new on the server: no prompt") << false << 0 << true;
    QTest::newRow("listed, no") << true << int(MsgBox::No) << false;
    QTest::newRow("listed, yes") << true << int(MsgBox::Yes) << true;
}

void TestFrmPrint::upload()
{
    QFETCH(bool, onServer);
    QFETCH(int, answer);
    QFETCH(bool, sent);
    // The name ends in the character code of the data tag's first letter; the two "listed" rows
    // share that code, and init empties the server folder between rows.
    const QString serverFile = ServerHostDir + u"运单-上传"_s + QString::number(QTest::currentDataTag()[0]) + u".rmf"_s;
    // Drops "运单-" (3 characters) from the base name, leaving e.g. 上传110.
    const QString name = QFileInfo(serverFile).completeBaseName().mid(3);
    const QByteArray content = templateBytes(u"本地"_s);
    QVERIFY(writeReport(u"运单-"_s + name + u".rmf"_s, content));
    const QDateTime localTime(QDate(2023, 3, 4), QTime(5, 6, 7));
    QVERIFY(setFileTime(local(u"运单-"_s + name + u".rmf"_s), localTime));
    if (onServer) {
        // The server's copy is newer, with another letter case in its name.
        QVERIFY(m_server.writeFile(ServerHostDir + u"运单-"_s + name.toUpper() + u".rmf"_s, "old"));
        // The server's copy gets a later time than the local file, so the prompt marks it as the
        // newer one.
        QVERIFY(setFileTime(m_server.hostPath(ServerHostDir + u"运单-"_s + name.toUpper() + u".rmf"_s),
            QDateTime(QDate(2024, 1, 1), QTime(8, 0, 0))));
    }
    // A report of another print type on the server is not listed.
    QVERIFY(m_server.writeFile(ServerHostDir + u"其他-别的.rmf"_s, "x"));
    auto form = openManager();
    child<QComboBox>(*form, "cbReportList")->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(name));
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "btnUploadReport")->click();
    QVERIFY(child<QFrame>(*form, "pnlUploadReport")->isVisible());
    // The name edit starts with the selected report's name.
    QCOMPARE(child<QLineEdit>(*form, "edtUploadReportName")->text(), name);
    QCOMPARE(child<QListWidget>(*form, "lstUploadReportList")->count(), onServer ? 1 : 0);
    if (answer) {
        m_answers << answer;
    }
    child<QPushButton>(*form, "btnUpload")->click();
    QStringList expected;
    if (answer) {
        // The prompt shows the server's time first, marked as newer, then the local time that
        // would replace it.
        expected << u"4|是否替换文件“"_s + name + u"”？\r\n\r\n修改时间“2024-01-01 08:00:00(较新)”\r\n替换为\r\n"_s
                + u"修改时间“2023-03-04 05:06:07”"_s;
    }
    if (sent) {
        expected << u"1|上传成功！"_s;
    }
    QCOMPARE(boxTexts(), expected);
    // A server file already listed is written under the server's name.
    const QString uploaded = onServer ? ServerHostDir + u"运单-"_s + name.toUpper() + u".rmf"_s : serverFile;
    QCOMPARE(m_server.readFile(uploaded), sent ? content : QByteArray("old"));
    if (sent) {
        // The server file carries the local file's time.
        QCOMPARE(QFileInfo(m_server.hostPath(uploaded)).lastModified(), localTime);
        QVERIFY(!child<QFrame>(*form, "pnlUploadReport")->isVisible());
    } else {
        // After No the panel stays open and the server keeps "old".
        QVERIFY(child<QFrame>(*form, "pnlUploadReport")->isVisible());
    }
}

void TestFrmPrint::uploadSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("exactly 5 MB") << qint64(5242880);
    QTest::newRow("one byte more") << qint64(5242881);
}

void TestFrmPrint::uploadSizeLimit()
{
    QFETCH(qint64, size);
    const QString name = u"大"_s + QString::number(size);
    const QByteArray content(size, 'x');
    QVERIFY(writeReport(u"运单-"_s + name + u".rmf"_s, content));
    // Listed on the server: a refused file is refused before any prompt.
    QVERIFY(m_server.writeFile(ServerHostDir + u"运单-"_s + name + u".rmf"_s, "old"));
    auto form = openManager(u"[]"_s, true);
    child<QComboBox>(*form, "cbReportList")->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(name));
    child<QPushButton>(*form, "btnUploadReport")->click();
    // The limit is inclusive: exactly the maximum is allowed, one byte more refused.
    const bool allowed = size <= ReportServerFiles::MaxUploadSize;
    if (allowed) {
        // The server has the report, so an allowed upload asks first and gets Yes.
        m_answers << MsgBox::Yes;
    }
    child<QPushButton>(*form, "btnUpload")->click();
    if (allowed) {
        // Two boxes: the replace prompt and the success message.
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes.last().text, u"上传成功！"_s);
        QCOMPARE(m_server.readFile(ServerHostDir + u"运单-"_s + name + u".rmf"_s).size(), size);
    } else {
        // Refused without a prompt: no answer was queued, and only the size box appears.
        QCOMPARE(boxTexts(), QStringList {u"1|报表文件不能大于5M！"_s});
        QCOMPARE(m_server.readFile(ServerHostDir + u"运单-"_s + name + u".rmf"_s), QByteArray("old"));
    }
}

void TestFrmPrint::download_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<int>("answer"); // 0: no prompt expected
    QTest::addColumn<QString>("newList");

    QTest::newRow("plain, new file") << u"[]"_s << false << 0 << u"[]"_s;
    QTest::newRow("plain, replace no") << u"[]"_s << true << int(MsgBox::No) << u"[]"_s;
    QTest::newRow("plain, replace yes") << u"[]"_s << true << int(MsgBox::Yes) << u"[]"_s;
}

void TestFrmPrint::download()
{
    QFETCH(QString, list);
    QFETCH(bool, localExists);
    QFETCH(int, answer);
    QFETCH(QString, newList);
    const bool plain = list == u"[]"_s;
    const QString localFile = local(plain ? u"运单-存为.rmf"_s : u"存为.rmf"_s);
    // Blanks and commas are removed from the tag, e.g. "plain, replace no" becomes
    // "plainreplaceno".
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u' ').remove(u',');
    const QString serverFile = ServerHostDir + u"运单-远程"_s + tag + u".rmf"_s;
    QVERIFY(m_server.writeFile(serverFile, "server copy"));
    // The server's time has half a second, which the check after the download drops.
    QVERIFY(setFileTime(m_server.hostPath(serverFile), QDateTime(QDate(2022, 2, 3), QTime(4, 5, 7, 500))));
    if (localExists) {
        QVERIFY(writeLocalFile(localFile, "local copy"));
        QVERIFY(setFileTime(localFile, QDateTime(QDate(2021, 1, 1), QTime(0, 0, 0))));
    }
    auto form = openManager(list, true);
    child<QPushButton>(*form, "btnDownloadReport")->click();
    QVERIFY(child<QFrame>(*form, "pnlDownloadReport")->isVisible());
    const QList<QListWidgetItem*> found =
        child<QListWidget>(*form, "lstDownloadReportList")->findItems(u"远程"_s + tag, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);

    // Without a selection nothing happens.
    child<QPushButton>(*form, "btnDownload")->click();
    QVERIFY(m_boxes.isEmpty());

    child<QListWidget>(*form, "lstDownloadReportList")->setCurrentItem(found.first());
    // setCurrentItem does not emit itemClicked, so the signal is sent by hand to fill the name
    // edit.
    emit child<QListWidget>(*form, "lstDownloadReportList")->itemClicked(found.first());
    QCOMPARE(child<QLineEdit>(*form, "edtDownloadReportName")->text(), u"远程"_s + tag);
    child<QLineEdit>(*form, "edtDownloadReportName")->setText(u"   "_s);
    child<QPushButton>(*form, "btnDownload")->click();
    QCOMPARE(boxTexts(), QStringList {u"1|下载报表名称不能为空！"_s});
    m_boxes.clear();

    // Stored under the typed name.
    child<QLineEdit>(*form, "edtDownloadReportName")->setText(u"存为"_s);
    if (answer) {
        m_answers << answer;
    }
    child<QPushButton>(*form, "btnDownload")->click();
    QStringList expected;
    if (answer) {
        expected << u"4|是否替换文件“存为”？\r\n\r\n修改时间“2021-01-01 00:00:00”\r\n替换为\r\n"_s
                + u"修改时间“2022-02-03 04:05:07(较新)”"_s;
    }
    // The download goes ahead unless the prompt is answered No; with no prompt (answer 0) it goes
    // ahead.
    const bool fetched = answer != MsgBox::No;
    if (fetched) {
        expected << u"1|下载成功！"_s;
    }
    QCOMPARE(boxTexts(), expected);
    QCOMPARE(readLocalFile(localFile), fetched ? QByteArray("server copy") : QByteArray("local copy"));
    if (fetched) {
        // The server's time, down to an even second.
        QCOMPARE(QFileInfo(localFile).lastModified(), QDateTime(QDate(2022, 2, 3), QTime(4, 5, 6)));
        QVERIFY(!child<QFrame>(*form, "pnlDownloadReport")->isVisible());
        if (plain) {
            QVERIFY(comboItems(child<QComboBox>(*form, "cbReportList")).contains(u"存为"_s));
        }
    }
    // Plain mode keeps the list "[]".
    QCOMPARE(form->reportFileList(), newList);
    // No temporary or hidden file may remain after the download.
    QVERIFY(QDir(localDir()).entryList({u"*.part*"_s, u".*"_s}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestFrmPrint::escapingNames_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failure");

    // List mode offers no maintenance (listModeOffersDesignAndCloseOnly).
    const QString text = u"[]"_s;
    // The name follows "运单-": "/.." then climbs out.
    QTest::newRow("add") << text << u"add"_s << u"/../../外"_s << u"3|添加报表失败！"_s;
    QTest::newRow("rename") << text << u"rename"_s << u"/../外"_s << u"3|修改报表名称失败！"_s;
    QTest::newRow("save as") << text << u"saveas"_s << u"\\..\\外"_s << u"3|另存报表失败！"_s;
    QTest::newRow("save as, control character") << text << u"saveas"_s << u"外\t外"_s << u"3|另存报表失败！"_s;
    QTest::newRow("rename to a drive") << text << u"rename"_s << u"C:\\外"_s << u"3|修改报表名称失败！"_s;
    QTest::newRow("download") << text << u"download"_s << u"/..\\..\\外"_s << u"1|下载失败！"_s;
    QTest::newRow("upload of a typed parent") << text << u"upload"_s << u"/../外"_s << u"1|上传失败！"_s;
    // A separator alone would make a subfolder the list never shows (or one on the server).
    QTest::newRow("add into a subfolder") << text << u"add"_s << u"a/b"_s << u"3|添加报表失败！"_s;
    QTest::newRow("save as into a subfolder") << text << u"saveas"_s << u"a/b"_s << u"3|另存报表失败！"_s;
    QTest::newRow("rename into a subfolder") << text << u"rename"_s << u"sub2\\x"_s << u"3|修改报表名称失败！"_s;
    QTest::newRow("download into a subfolder") << text << u"download"_s << u"a\\b"_s << u"1|下载失败！"_s;
    QTest::newRow("upload into a server subfolder") << text << u"upload"_s << u"sub2/x"_s << u"1|上传失败！"_s;
}

void TestFrmPrint::escapingNames()
{
    QFETCH(QString, list);
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, failure);
    QVERIFY(writeLocalFile(templateDir() + u"/[空报表].rmf"_s, templateBytes(u"空"_s, {}, {})));
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    // A file outside the report folder that an escaping name could overwrite; it must keep
    // "outside".
    QVERIFY(writeLocalFile(m_folder->filePath(u"Report/物流/外.rmf"_s), "outside"));
    // For an upload name without "..", a real local report lies in that subfolder, so the failure
    // comes from the server-folder rule, not from a missing file.
    if (operation == u"upload"_s && !name.contains(u".."_s)) {
        // A report that does lie in a subfolder: still never sent under a server subfolder.
        QVERIFY(writeReport(u"运单-"_s + QString(name).replace(u'\\', u'/') + u".rmf"_s, templateBytes(u"子"_s)));
    }
    QVERIFY(m_server.writeFile(ServerHostDir + u"运单-远程.rmf"_s, "server copy"));
    // The files beside the company folder before the operation, compared afterwards.
    const QStringList outsideBefore = QDir(m_folder->filePath(u"Report/物流"_s)).entryList(QDir::Files);
    auto form = openManager(list, true);
    if (operation == u"add"_s) {
        child<QPushButton>(*form, "btnAddReport")->click();
        child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
        child<QLineEdit>(*form, "edtNewReportName")->setText(name);
        child<QPushButton>(*form, "btnAddNewReport")->click();
    } else if (operation.startsWith(u"rename"_s) || operation == u"saveas"_s) {
        (operation == u"saveas"_s ? child<QPushButton>(*form, "RzBitBtn2")
                                  : child<QPushButton>(*form, "btnEditReportNameMain"))
            ->click();
        child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(name);
        child<QPushButton>(*form, "btnEditReportName")->click();
    } else if (operation == u"upload"_s) {
        child<QPushButton>(*form, "btnUploadReport")->click();
        child<QLineEdit>(*form, "edtUploadReportName")->setText(name);
        child<QPushButton>(*form, "btnUpload")->click();
    } else {
        child<QPushButton>(*form, "btnDownloadReport")->click();
        child<QListWidget>(*form, "lstDownloadReportList")->setCurrentRow(0);
        child<QLineEdit>(*form, "edtDownloadReportName")->setText(name);
        child<QPushButton>(*form, "btnDownload")->click();
    }
    QCOMPARE(boxTexts(), QStringList {failure});
    QCOMPARE(QDir(m_folder->filePath(u"Report/物流"_s)).entryList(QDir::Files), outsideBefore);
    QCOMPARE(readLocalFile(m_folder->filePath(u"Report/物流/外.rmf"_s)), QByteArray("outside"));
    QVERIFY(QFileInfo::exists(local(u"运单-甲.rmf"_s)));
    // Nothing may land in the temporary folder's root or in /tmp.
    QVERIFY(!QFileInfo::exists(m_folder->filePath(u"外.rmf"_s)));
    QVERIFY(!QFileInfo::exists(u"/tmp/外.rmf"_s));
    QVERIFY(m_previews.isEmpty());
    // The server holds only its own report: nothing was uploaded anywhere in its folder.
    QCOMPARE(m_server.entries(ServerHostDir), QStringList {u"运单-远程.rmf"_s});
    // The upload rows made a subfolder of their own, so the local folder checks are left out for
    // them.
    if (operation != u"upload"_s) {
        QCOMPARE(QDir(localDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(localDir()).entryList(QDir::Files), QStringList {u"运单-甲.rmf"_s});
    }
}

void TestFrmPrint::uploadOfAnUnlistedName()
{
    // A typed name without a local file: its open fails in the error box with the reason in the user's words,
    // and nothing is sent.
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, "btnUploadReport")->click();
    child<QLineEdit>(*form, "edtUploadReportName")->setText(u"无"_s);
    child<QPushButton>(*form, "btnUpload")->click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgBox::KindError);
    // The box names the full local path and the reason.
    QCOMPARE(m_boxes[0].text, u"无法打开文件“"_s + local(u"运单-无.rmf"_s) + u"”：文件不存在"_s);
    QVERIFY(m_server.entries(ServerHostDir).isEmpty());
}

void TestFrmPrint::newReportsFollowTheUmask()
{
    // umask 022 gives new files read access for group and others; the guard puts the previous mask
    // back even when a check fails.
    const mode_t previous = ::umask(022);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    QVERIFY(writeLocalFile(templateDir() + u"/[空报表].rmf"_s, templateBytes(u"空"_s, {}, {})));
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, "btnAddReport")->click();
    child<QListWidget>(*form, "flbReportTemp")->setCurrentRow(0);
    child<QLineEdit>(*form, "edtNewReportName")->setText(u"新"_s);
    child<QPushButton>(*form, "btnAddNewReport")->click();
    // Save as starts from the current report, the 新 just added, and makes 运单-副本.rmf.
    child<QPushButton>(*form, "RzBitBtn2")->click();
    child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(u"副本"_s);
    child<QPushButton>(*form, "btnEditReportName")->click();
    child<QComboBox>(*form, "cbReportList")
        ->setCurrentIndex(child<QComboBox>(*form, "cbReportList")->findText(u"甲"_s));
    child<QPushButton>(*form, "btnEditReportNameMain")->click();
    child<QLineEdit>(*form, "edtNewReportName_Edit")->setText(u"改名"_s);
    child<QPushButton>(*form, "btnEditReportName")->click();
    QCOMPARE(boxTexts(), QStringList({u"2|添加报表成功！"_s, u"2|另存报表成功！"_s, u"2|修改报表名称成功！"_s}));
    // As a file the user writes: readable by others under umask 022, not 0600.
    const QFileDevice::Permissions expected = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const QString& name : {u"运单-新.rmf"_s, u"运单-副本.rmf"_s, u"运单-改名.rmf"_s}) {
        QCOMPARE(QFileInfo(local(name)).permissions(), expected);
    }
}

void TestFrmPrint::openFolderThatCannotOpen()
{
    // The opener fails (the seam's log cannot be written: it names a folder).
    qputenv("KORVANE_OPEN_LOG", QFile::encodeName(m_jobs.path()));
    const auto restore =
        qScopeGuard([this] { qputenv("KORVANE_OPEN_LOG", QFile::encodeName(m_jobs.filePath(u"open.log"_s))); });
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, "rbbOpenReportDir")->click();
    QCOMPARE(boxTexts(), QStringList {u"1|打开报表文件夹失败：没有能打开文件夹“"_s + localDir() + u"”的程序！"_s});
}

void TestFrmPrint::openFolderAsksTheDesktop_data()
{
    QTest::addColumn<int>("exitCode"); // of the desktop's opener
    QTest::addColumn<bool>("stays"); // the opener keeps running, as one showing the folder does
    QTest::newRow("a program shows the folder") << 0 << false;
    QTest::newRow("no program for folders") << 3 << false;
    QTest::newRow("the opener keeps running") << 0 << true;
}

void TestFrmPrint::openFolderAsksTheDesktop()
{
    // The desktop's opener is started and ends later with its verdict; a failure must reach the user.
    QFETCH(int, exitCode);
    QFETCH(bool, stays);
    QTemporaryDir bin;
    const QString seen = bin.filePath(u"seen.txt"_s);
    const QByteArray opener = "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(seen) + "'\n"
        + (stays ? "sleep 5\n" : "") + "exit " + QByteArray::number(exitCode) + "\n";
    QVERIFY(writeLocalFile(bin.filePath(u"xdg-open"_s), opener));
    QFile::setPermissions(bin.filePath(u"xdg-open"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    const QByteArray log = qgetenv("KORVANE_OPEN_LOG");
    // The script's folder comes first in PATH, so it is the xdg-open that gets started.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    // Without the log variable the window starts the desktop's opener found on PATH.
    qunsetenv("KORVANE_OPEN_LOG");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        qputenv("KORVANE_OPEN_LOG", log);
    });
    auto form = openManager(u"[]"_s, true);
    child<QPushButton>(*form, "rbbOpenReportDir")->click();
    // The opener runs on its own, so the test waits for its file to appear.
    QTRY_VERIFY(QFileInfo::exists(seen));
    QCOMPARE(QString::fromUtf8(readLocalFile(seen)), localDir());
    const QStringList failure {u"1|打开报表文件夹失败：没有能打开文件夹“"_s + localDir() + u"”的程序！"_s};
    // Only a nonzero exit gives the box; an opener still running when the test ends gives none.
    QCOMPARE(boxTexts(), exitCode == 0 ? QStringList() : failure);
    // The window must not keep the busy cursor while the opener runs.
    QVERIFY(!QApplication::overrideCursor());
}

// --- keyboard and a slow server ---------------------------------------------------------------------

void TestFrmPrint::hiddenButtonsOutOfReach_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("unfold");
    QTest::addColumn<QString>("panelButton"); // opens a work panel first
    QTest::addColumn<QStringList>("reachable"); // the buttons of the button panel that Tab reaches

    // List mode with one element.
    const QString list = uR"([{"reportFileName":"运单-甲.rmf","reportFileRemark":"甲"}])"_s;
    QTest::newRow("folded") << u"[]"_s << false << QString()
                            << QStringList({u"btnPrint"_s, u"btnPreviewReport"_s, u"rbbMore"_s, u"btnClose"_s});
    QTest::newRow("list mode") << list << false << QString() << QStringList({u"btnClose"_s, u"btnDesignReport"_s});
    QTest::newRow("unfolded") << u"[]"_s << true << QString()
                              << QStringList({u"btnPrint"_s,
                                     u"btnPreviewReport"_s,
                                     u"rbbMore"_s,
                                     u"btnClose"_s,
                                     u"btnAddReport"_s,
                                     u"btnDeleteReport"_s,
                                     u"btnDesignReport"_s,
                                     u"btnEditReportNameMain"_s,
                                     u"btnUploadReport"_s,
                                     u"btnDownloadReport"_s,
                                     u"RzBitBtn2"_s,
                                     u"rbbOpenReportDir"_s});
    // The panel covers the upper rows; the two lowest rows show below it.
    QTest::newRow("panel open")
        << u"[]"_s << true << u"RzBitBtn2"_s
        << QStringList({u"btnUploadReport"_s, u"btnDownloadReport"_s, u"RzBitBtn2"_s, u"rbbOpenReportDir"_s});
}

void TestFrmPrint::hiddenButtonsOutOfReach()
{
    QFETCH(QString, list);
    QFETCH(bool, unfold);
    QFETCH(QString, panelButton);
    QFETCH(QStringList, reachable);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    auto form = openManager(list, unfold);
    if (!panelButton.isEmpty()) {
        child<QPushButton>(*form, qPrintable(panelButton))->click();
    }
    // The window must be active for Tab and Space to reach it.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto* buttons = child<QFrame>(*form, "rzpMain");
    QStringList reached;
    // 60 presses are more than enough to go around every focusable control.
    for (int press = 0; press < 60; ++press) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // Only buttons directly inside the button panel are counted.
        if (focus->parentWidget() == buttons && !reached.contains(focus->objectName())) {
            reached << focus->objectName();
        }
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(reached.size(), reachable.size());
    for (const QString& name : reachable) {
        QVERIFY2(reached.contains(name), qPrintable(name));
    }
    // The others can neither be reached nor pressed: Space on them asks nothing, the report stays.
    for (QPushButton* button : buttons->findChildren<QPushButton*>()) {
        // Exactly the reachable buttons are enabled; the others are disabled, not only skipped by
        // Tab.
        QCOMPARE(button->isEnabled(), reachable.contains(button->objectName()));
    }
    // Space and a direct click on the delete button; when it is disabled neither asks anything.
    QTest::keyClick(child<QPushButton>(*form, "btnDeleteReport"), Qt::Key_Space);
    child<QPushButton>(*form, "btnDeleteReport")->click();
    if (!reachable.contains(u"btnDeleteReport"_s)) {
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(QFileInfo::exists(local(u"运单-甲.rmf"_s)));
    }
    // Rows where delete is reachable have shown its confirm box; it is dropped here.
    m_boxes.clear();
}

void TestFrmPrint::escapeClosesThePanelFirst()
{
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    auto form = openManager(u"[]"_s, true);
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The add panel opens first and the save-as panel over it.
    child<QPushButton>(*form, "btnAddReport")->click();
    child<QPushButton>(*form, "RzBitBtn2")->click();
    QVERIFY(child<QFrame>(*form, "pnlEditReportName")->isVisible());
    // From the name edit the save-as panel closes, then the add panel under it, then the window.
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(*form, "edtNewReportName_Edit"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!child<QFrame>(*form, "pnlEditReportName")->isVisible());
    QVERIFY(child<QFrame>(*form, "pnlCreateReport")->isVisible() && form->isVisible());
    // Escape in the add panel's edit closes that panel and leaves the window open.
    QTest::keyClick(child<QLineEdit>(*form, "edtNewReportName"), Qt::Key_Escape);
    QVERIFY(!child<QFrame>(*form, "pnlCreateReport")->isVisible() && form->isVisible());
    QVERIFY(child<QPushButton>(*form, "btnAddReport")->isEnabled());
    // A loaded report shows that Escape on the window clears it as closing does.
    m_module->RMReport.LoadFromFile(local(u"运单-甲.rmf"_s));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(!form->isVisible());
    QVERIFY(m_module->RMReport.fileName().isEmpty()); // closed as 关闭 closes
    QVERIFY(m_boxes.isEmpty());
}

void TestFrmPrint::slowServer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("upload") << u"upload"_s;
    QTest::newRow("download") << u"download"_s;
}

void TestFrmPrint::slowServer()
{
    // The server stalls during the operation: the window shows it is busy, a second press does nothing, and
    // the window closed meanwhile gives the server call up and drops the operation's remaining steps without a
    // box.
    QFETCH(QString, operation);
    const QByteArray content = templateBytes(u"慢"_s);
    QVERIFY(writeReport(u"运单-慢.rmf"_s, content));
    QVERIFY(m_server.writeFile(ServerHostDir + u"运单-远程.rmf"_s, "server copy"));
    auto form = openManager(u"[]"_s, true);
    if (operation == u"upload"_s) {
        child<QPushButton>(*form, "btnUploadReport")->click();
    } else {
        child<QPushButton>(*form, "btnDownloadReport")->click();
        child<QListWidget>(*form, "lstDownloadReportList")->setCurrentRow(0);
        child<QLineEdit>(*form, "edtDownloadReportName")->setText(u"存为"_s);
    }
    QPushButton* press = child<QPushButton>(*form, operation == u"upload"_s ? "btnUpload" : "btnDownload");
    bool busyCursor = false;
    bool disabled = false;
    // The last step the server sees: the question whether it has the report, or the download's close.
    const QString lastStep = operation == u"upload"_s ? u"RemoteFiles/4"_s : u"FileTransfer/6"_s;
    // Counted before the freeze, so the loop in the timer waits for a new entry.
    const qsizetype servedBefore = m_server.log().count(lastStep);
    m_server.freeze(true);
    // click() below blocks while the server is frozen; after 300 ms the timer runs inside that
    // wait and checks the busy state.
    QTimer::singleShot(300, form.get(), [&] {
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        disabled = !press->isEnabled() && !child<QPushButton>(*form, "btnUploadReport")->isEnabled()
            && !child<QPushButton>(*form, "btnDownloadReport")->isEnabled()
            && !child<QPushButton>(*form, "btnDeleteReport")->isEnabled();
        // A second press while the first waits must do nothing.
        press->click();
        form->close(); // the window's close icon
        // The server goes on at once and answers before the window's events turn again.
        m_server.freeze(false);
        const QDeadlineTimer deadline(5000);
        // Waits up to 5 seconds for the server to log the last step.
        while (m_server.log().count(lastStep) == servedBefore && !deadline.hasExpired()) {
            QThread::msleep(5);
        }
        QThread::msleep(200); // room for the connection's thread to take the answer
    });
    // Returns once the operation has ended or been dropped.
    press->click();
    m_server.freeze(false);
    QVERIFY(busyCursor);
    QVERIFY(disabled);
    QVERIFY(!form->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(boxTexts(), QStringList());
    // Nothing was sent twice, nor half: the upload stopped at the question whether the server has the report,
    // the download left no file.
    QVERIFY(m_mw->RemoteFileExists(ServerDir + u"\\运单-远程.rmf"_s)); // answered after the calls before it
    // Nothing of the upload reached the server.
    QVERIFY(m_server.readFile(ServerHostDir + u"运单-慢.rmf"_s).isEmpty());
    // The download left no file, hidden or not.
    QCOMPARE(QDir(localDir()).entryList(QDir::Files | QDir::Hidden), QStringList {u"运单-慢.rmf"_s});
    QVERIFY(!child<QFrame>(*form, "pnlDownloadReport")->isVisible());
}

void TestFrmPrint::clicksDuringAListingAreDropped()
{
    // While a server listing waits, what the user clicks reaches the window and must find the buttons disabled
    // instead of starting the next server operation.
    QVERIFY(writeReport(u"运单-慢.rmf"_s, templateBytes(u"慢"_s)));
    QVERIFY(m_server.writeFile(ServerHostDir + u"运单-远程.rmf"_s, "server copy"));
    auto form = openManager(u"[]"_s, true);
    auto* download = child<QPushButton>(*form, "btnDownloadReport");
    bool busyCursor = false;
    bool disabled = false;
    // Runs the first time events are processed, which is inside the upload's listing wait since
    // click() below runs synchronously.
    QTimer::singleShot(0, form.get(), [&] {
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        disabled = !download->isEnabled();
    });
    // Both clicks are queued before the call starts and arrive while the listing waits.
    postClick(download);
    postClick(child<QPushButton>(*form, "btnDeleteReport"));
    m_server.freeze(true);
    // The main thread is blocked in click(), so another thread releases the server after 1.5
    // seconds.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        m_server.freeze(false);
    });
    child<QPushButton>(*form, "btnUploadReport")->click();
    release.join();
    // Delivers what is still queued before the checks.
    QCoreApplication::processEvents();
    QVERIFY(busyCursor);
    QVERIFY(disabled);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(child<QFrame>(*form, "pnlUploadReport")->isVisible());
    // The listing finished once the server went on.
    QCOMPARE(child<QListWidget>(*form, "lstUploadReportList")->count(), 1); // listed once the server went on
    QVERIFY(!child<QFrame>(*form, "pnlDownloadReport")->isVisible());
    QCOMPARE(boxTexts(), QStringList());
    // The button works again after the listing.
    QVERIFY(download->isEnabled());
}

void TestFrmPrint::failedListings_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("server"); // stalls, none (no connection), no folder, other print types
    // The expected box as "kind|text", or empty for none.
    QTest::addColumn<QString>("box"); // empty: none
    QTest::addColumn<QString>("panel"); // open afterwards; empty: none

    const QString stalls = u"不能读取服务器上的报表列表：中间件服务器没有应答（等待超时）"_s;
    const QString none = u"不能读取服务器上的报表列表：没有连接到中间件服务器"_s;
    QTest::newRow("upload, server stalls")
        << u"btnUploadReport"_s << u"stalls"_s << u"1|上传失败！\r\n"_s + stalls << QString();
    QTest::newRow("upload, no connection")
        << u"btnUploadReport"_s << u"none"_s << u"1|上传失败！\r\n"_s + none << QString();
    // The company's folder comes with its first upload.
    QTest::newRow("upload, no company folder yet")
        << u"btnUploadReport"_s << u"no folder"_s << QString() << u"pnlUploadReport"_s;
    QTest::newRow("download, server stalls")
        << u"btnDownloadReport"_s << u"stalls"_s << u"1|下载失败！\r\n"_s + stalls << QString();
    QTest::newRow("download, no connection")
        << u"btnDownloadReport"_s << u"none"_s << u"1|下载失败！\r\n"_s + none << QString();
    // With no folder the download reports that there is nothing to download, with no error.
    QTest::newRow("download, no company folder yet")
        << u"btnDownloadReport"_s << u"no folder"_s << u"1|没有可下载的报表！"_s << QString();
    QTest::newRow("download, only other print types")
        << u"btnDownloadReport"_s << u"other types"_s << u"1|没有可下载的报表！"_s << QString();
}

void TestFrmPrint::failedListings()
{
    // A server that cannot be asked is not a server without reports: the listing's failure is told and no
    // panel opens on an empty list.
    QFETCH(QString, button);
    QFETCH(QString, server);
    QFETCH(QString, box);
    QFETCH(QString, panel);
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    if (server == u"other types"_s) {
        QVERIFY(m_server.writeFile(ServerHostDir + u"其他-别的.rmf"_s, "x"));
    }
    // "stalls" uses a module that gives up after 3 seconds, "none" passes no module, the other
    // rows the shared one.
    const std::unique_ptr<TdmQBServer> impatient = server == u"stalls"_s ? impatientModule() : nullptr;
    TdmQBServer* module = server == u"stalls"_s ? impatient.get() : server == u"none"_s ? nullptr : m_mw.get();
    auto form = std::make_unique<TFrmPrint>(*m_module, settings(u"[]"_s), module);
    form->show();
    child<QPushButton>(*form, "rbbMore")->click();
    // Only the "stalls" row freezes the server; the guard unfreezes it if a check fails first.
    m_server.freeze(server == u"stalls"_s);
    const auto thaw = qScopeGuard([this] { m_server.freeze(false); });
    child<QPushButton>(*form, qPrintable(button))->click();
    m_server.freeze(false);
    QCOMPARE(boxTexts(), box.isEmpty() ? QStringList() : QStringList {box});
    for (const char* name : {"pnlUploadReport", "pnlDownloadReport"}) {
        // Only the panel named in the row may be visible.
        QCOMPARE(child<QFrame>(*form, name)->isVisible(), panel == QLatin1String(name));
    }
    QVERIFY(!QApplication::overrideCursor());
    // The button is enabled again whatever the outcome.
    QVERIFY(child<QPushButton>(*form, qPrintable(button))->isEnabled());
}

void TestFrmPrint::uploadAsksTheServer_data()
{
    QTest::addColumn<bool>("stalls"); // the server stalls when 上传 is pressed
    QTest::newRow("a newer report came after the listing") << false;
    QTest::newRow("the server stalls at 上传") << true;
}

void TestFrmPrint::uploadAsksTheServer()
{
    // The list showed no report A; by the time 上传 is pressed the server holds a newer one. Either the replace
    // question comes or the upload fails: the newer report is never replaced unasked.
    QFETCH(bool, stalls);
    const QString serverFile = ServerHostDir + u"运单-A.rmf"_s;
    const QDateTime serverTime(QDate(2027, 1, 1), QTime(0, 0, 0));
    QVERIFY(writeReport(u"运单-A.rmf"_s, templateBytes(u"本地"_s)));
    QVERIFY(setFileTime(local(u"运单-A.rmf"_s), QDateTime(QDate(2023, 3, 4), QTime(5, 6, 7))));
    // A module that gives up after 3 seconds, so the stalling row ends in time.
    const auto module = impatientModule();
    auto form = std::make_unique<TFrmPrint>(*m_module, settings(u"[]"_s), module.get());
    form->show();
    child<QPushButton>(*form, "rbbMore")->click();
    child<QPushButton>(*form, "btnUploadReport")->click();
    QVERIFY(child<QFrame>(*form, "pnlUploadReport")->isVisible());
    // The server has no report A when the panel lists.
    QCOMPARE(child<QListWidget>(*form, "lstUploadReportList")->count(), 0);
    QCOMPARE(child<QLineEdit>(*form, "edtUploadReportName")->text(), u"A"_s);
    // The newer report arrives after the listing.
    QVERIFY(m_server.writeFile(serverFile, "newer"));
    QVERIFY(setFileTime(m_server.hostPath(serverFile), serverTime));

    if (!stalls) {
        // Without a stall the prompt comes and is answered No.
        m_answers << MsgBox::No;
    }
    m_server.freeze(stalls);
    const auto thaw = qScopeGuard([this] { m_server.freeze(false); });
    child<QPushButton>(*form, "btnUpload")->click();
    m_server.freeze(false);
    QCOMPARE(boxTexts(),
        QStringList {stalls ? u"1|上传失败！\r\n不能确定服务器上是否已有该报表：中间件服务器没有应答（等待超时）"_s
                            : u"4|是否替换文件“A”？\r\n\r\n修改时间“2027-01-01 00:00:00(较新)”\r\n替换为\r\n"_s
                    + u"修改时间“2023-03-04 05:06:07”"_s});
    // A later call's answer comes after whatever the window sent before.
    QVERIFY(module->RemoteFileExists(ServerDir + u"\\运单-A.rmf"_s));
    // The server's report keeps its content and its time.
    QCOMPARE(m_server.readFile(serverFile), QByteArray("newer"));
    QCOMPARE(QFileInfo(m_server.hostPath(serverFile)).lastModified(), serverTime);
    // The panel stays open after either outcome.
    QVERIFY(child<QFrame>(*form, "pnlUploadReport")->isVisible());
}

void TestFrmPrint::closeWhileTheServerStalls_data()
{
    QTest::addColumn<QString>("step"); // the server call under way
    QTest::addColumn<QString>("close"); // 关闭, Escape or the close icon

    QTest::newRow("connection at show, 关闭") << u"connect"_s << u"btnClose"_s;
    QTest::newRow("connection at show, Escape") << u"connect"_s << u"Escape"_s;
    QTest::newRow("upload listing, 关闭") << u"upload listing"_s << u"btnClose"_s;
    QTest::newRow("upload listing, close icon") << u"upload listing"_s << u"icon"_s;
    QTest::newRow("download listing, Escape") << u"download listing"_s << u"Escape"_s;
    QTest::newRow("server file before uploading, Escape") << u"upload"_s << u"Escape"_s;
    QTest::newRow("server file time before downloading, close icon") << u"download time"_s << u"icon"_s;
    QTest::newRow("download, Escape") << u"download"_s << u"Escape"_s;
}

void TestFrmPrint::closeWhileTheServerStalls()
{
    // The server stalls for longer than the test lasts: the window keeps painting with the busy cursor and is
    // gone within a second of the user's close; the call is given up and nothing changes on either side.
    QFETCH(QString, step);
    QFETCH(QString, close);
    const QByteArray content = templateBytes(u"慢"_s);
    QVERIFY(writeReport(u"运单-慢.rmf"_s, content));
    QVERIFY(m_server.writeFile(ServerHostDir + u"运单-慢.rmf"_s, "server copy"));
    // Made by the window's connector during the "connect" rows, while the server is frozen.
    std::unique_ptr<TdmQBServer> connected; // made by the window's own connection
    std::unique_ptr<TFrmPrint> form;
    PaintCounter paints;
    bool busyCursor = false;
    int painted = 0;
    QElapsedTimer sinceClose;
    // At 100 ms the paint count is reset and a repaint asked for; at 600 ms the cursor and the
    // paint count are taken and the chosen close happens.
    const auto closeSoon = [&] {
        QTimer::singleShot(100, form.get(), [&] {
            paints.count = 0;
            form->update();
        });
        QTimer::singleShot(600, form.get(), [&] {
            busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            painted = paints.count;
            sinceClose.start();
            if (close == u"btnClose"_s) {
                child<QPushButton>(*form, "btnClose")->click();
            } else if (close == u"Escape"_s) {
                QTest::keyClick(form.get(), Qt::Key_Escape);
            } else {
                form->close();
            }
        });
    };
    const auto thaw = qScopeGuard([this] { m_server.freeze(false); });

    if (step == u"connect"_s) {
        m_server.freeze(true);
        // The window gets a connector, not a module, and calls it after it is shown.
        const TFrmPrint::ServerConnector connect = [&] {
            connected = std::make_unique<TdmQBServer>();
            return TFrmPrint::ServerLink {connected.get(), ServerDir};
        };
        QElapsedTimer showing;
        showing.start();
        form = std::make_unique<TFrmPrint>(*m_module, settings(u"[]"_s), connect);
        form->installEventFilter(&paints);
        form->show();
        QVERIFY(form->isVisible());
        // Showing must return within a second even though the connection stalls.
        QVERIFY(showing.elapsed() < 1000);
        closeSoon();
        // Up to 20 seconds for the close, on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 20000);
        // The connector returns once the server goes on.
        QTRY_VERIFY(connected); // the connection returned
    } else {
        form = std::make_unique<TFrmPrint>(*m_module, settings(u"[]"_s), m_mw.get());
        form->installEventFilter(&paints);
        form->show();
        child<QPushButton>(*form, "rbbMore")->click();
        QPushButton* press = nullptr;
        if (step.endsWith(u"listing"_s)) {
            press = child<QPushButton>(*form, step.startsWith(u"upload"_s) ? "btnUploadReport" : "btnDownloadReport");
        } else if (step == u"upload"_s) {
            child<QPushButton>(*form, "btnUploadReport")->click();
            press = child<QPushButton>(*form, "btnUpload");
        } else {
            child<QPushButton>(*form, "btnDownloadReport")->click();
            child<QListWidget>(*form, "lstDownloadReportList")->setCurrentRow(0);
            // An existing local report asks the server for its file's time first.
            child<QLineEdit>(*form, "edtDownloadReportName")->setText(step == u"download"_s ? u"存为"_s : u"慢"_s);
            press = child<QPushButton>(*form, "btnDownload");
        }
        m_server.freeze(true);
        closeSoon();
        // Blocks until the operation is given up after the close.
        press->click();
    }
    // -1 when the close timer never ran, which the check below fails.
    const qint64 closing = sinceClose.isValid() ? sinceClose.elapsed() : -1;
    m_server.freeze(false);
    QVERIFY(!form->isVisible());
    QVERIFY2(closing >= 0 && closing < 1000, qPrintable(QString::number(closing)));
    QVERIFY(busyCursor);
    // The window painted while it waited.
    QVERIFY(painted > 0);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(boxTexts(), QStringList());
    QCOMPARE(m_server.readFile(ServerHostDir + u"运单-慢.rmf"_s), QByteArray("server copy"));
    QCOMPARE(readLocalFile(local(u"运单-慢.rmf"_s)), content);
    QCOMPARE(QDir(localDir()).entryList(QDir::Files | QDir::Hidden), QStringList {u"运单-慢.rmf"_s});
    // The module goes on serving later calls.
    QVERIFY(m_mw->RemoteFileExists(ServerDir + u"\\运单-慢.rmf"_s));
}

// --- test seam ------------------------------------------------------------------------------------

void TestFrmPrint::scriptedSteps()
{
    QVERIFY(writeReport(u"运单-甲.rmf"_s, templateBytes(u"甲"_s)));
    QVERIFY(writeReport(u"运单-乙.rmf"_s, templateBytes(u"乙"_s)));
    const QString state = m_jobs.filePath(u"state.log"_s);
    const QString script = m_jobs.filePath(u"script.txt"_s);
    // Tab-separated steps run after the window opens: choose an entry, click a control, type into
    // an edit, and write the window's state to a file; the window closes once the script is done.
    QVERIFY(writeLocalFile(script,
        (u"choose\t乙\nclick\tbtnPrint\nclick\trbbMore\nclick\tRzBitBtn2\ntype\tedtNewReportName_Edit\t丙\n"_s
         u"state\t"_s
            + state + u"\nclick\tbtnEditReportName\nclick\tnoSuchButton\nstate\t"_s + state + u"\n"_s)
            .toUtf8()));
    qputenv("TESSLING_MANAGER_SCRIPT", QFile::encodeName(script));
    auto form = openManager();
    // Unset right away, so no later window runs the script.
    qunsetenv("TESSLING_MANAGER_SCRIPT");
    QTRY_VERIFY(!form->isVisible());
    const QString buttons = uR"(["btnPrint","btnPreviewReport","rbbMore","btnClose","btnAddReport","btnDeleteReport",)"
                            uR"("btnDesignReport","btnEditReportNameMain","btnUploadReport","btnDownloadReport",)"
                            uR"("RzBitBtn2","rbbOpenReportDir"])"_s;
    // The open panel covers the upper rows; the lowest two rows show below it.
    const QString uncovered = uR"(["btnUploadReport","btnDownloadReport","RzBitBtn2","rbbOpenReportDir"])"_s;
    // Printing 乙 gives its title, the 标题 memo and data set 1's one row 甲.
    QCOMPARE(jobTexts(), QStringList {u"乙 标题 甲"_s});
    QCOMPARE(boxTexts(), QStringList {u"2|另存报表成功！"_s});
    QVERIFY(QFileInfo::exists(local(u"运单-丙.rmf"_s)));
    // Each state step writes one JSON line; an unknown control writes a "missing:" line and the
    // script goes on.
    QCOMPARE(QString::fromUtf8(readLocalFile(state)).split(u'\n', Qt::SkipEmptyParts),
        QStringList({uR"({"buttons":)"_s + buttons + uR"(,"current":"乙","enabled":)"_s + uncovered
                + uR"(,"items":["乙","甲"],"list":"[]","panels":["pnlEditReportName"]})"_s,
            u"missing: click\tnoSuchButton"_s,
            uR"({"buttons":)"_s + buttons + uR"(,"current":"丙","enabled":)"_s + buttons
                + uR"(,"items":["丙","乙","甲"],"list":"[]","panels":[]})"_s}));
}

// The window needs a full QApplication, unlike the parcel and lock tests.
QTEST_MAIN(TestFrmPrint)
#include "tst_frmprint.moc"
