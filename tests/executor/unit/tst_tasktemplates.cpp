// Tessling's template, version and transfer routines driven in-process, without a server (nothing listens
// on the middleware port): result codes, boxes, the default-template copy and the printer choice.
#include "executor/app/TesslingModules.h"
#include "executor/task/TTaskTemplates.h"
#include "executor/task/TaskErrors.h"
#include "executor/task/TaskState.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "platform/ui/MessageBox.h"
#include "store/TdmDatabase.h"
#include "store/TemplateLocations.h"
#include "util/FreePort.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTaskTemplates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void transfersWithoutServer_data();
    void transfersWithoutServer();
    void defaultTemplateCopied();
    void printerChoice_data();
    void printerChoice();

private:
    std::unique_ptr<TestUtil::ProgramFolder> m_folder;
    QStringList m_boxes;
};

// Runs once for the whole class, so every TdmQBServer made in these tests targets the same dead
// port. freePort returns 0 when it finds none, which is why 0 is checked.
void TestTaskTemplates::initTestCase()
{
    // A port where nothing listens: the module's log-in is refused at once.
    const quint16 port = TestUtil::freePort();
    QVERIFY(port != 0);
    TdmQBServer::setServerPortForTesting(port);
}

// Each test gets a new program folder with the database and a Config.ini that points at loopback.
// AppPaths is redirected there, so template locations resolve inside it. Message boxes are
// recorded and answered Ok, so no dialog blocks a test.
void TestTaskTemplates::init()
{
    m_folder = std::make_unique<TestUtil::ProgramFolder>();
    QVERIFY(m_folder->isValid() && m_folder->installDatabase());
    m_folder->writeFile(u"Config.ini"_s, "[ParamConfig]\r\nAddress=127.0.0.1\r\n");
    AppPaths::setProgramDirForTesting(m_folder->path());
    m_boxes.clear();
    MessageBoxHook::install([this](int, const QString&, const QString& text) {
        m_boxes << text;
        return MsgBox::Ok;
    });
}

// The steps undo init in reverse order; the printer list variable is cleared here so printerChoice
// cannot leak it into a later test.
void TestTaskTemplates::cleanup()
{
    MessageBoxHook::clear();
    AppPaths::setProgramDirForTesting(QString());
    qunsetenv("KORVANE_PRINTERS");
    m_folder.reset();
}

// An empty print type switches the transfer to folder mode. Code 2 goes with a missing file and
// code 3 with a missing folder.
void TestTaskTemplates::transfersWithoutServer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("printType"); // empty: folder mode
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<QString>("box");

    QTest::newRow("upload, file missing") << true << u"运单"_s << 2 << u"上传失败，不存在该文件！"_s;
    QTest::newRow("upload, folder missing") << true << QString() << 3 << u"上传失败，不存在该目录！"_s;
    // The box adds, after a carriage return, the relative path built from the state:
    // product\company\printtype-scope.rmf.
    QTest::newRow("download, no server file")
        << false << u"运单"_s << 2 << u"下载失败，服务器不存在该文件！\r物流\\总公司\\运单-标准.rmf"_s;
    QTest::newRow("download, no server folder") << false << QString() << 3 << u"下载失败，服务器不存在该目录！"_s;
}

void TestTaskTemplates::transfersWithoutServer()
{
    QFETCH(bool, upload);
    QFETCH(QString, printType);
    QFETCH(int, resultCode);
    QFETCH(QString, box);

    TaskState state;
    state.FLocalReportRoot = TemplateLocations::localReportRoot();
    state.FProductName = u"物流"_s;
    state.FTotalCompany = u"总公司"_s;
    state.FPrintType = printType;
    state.FUseRange = u"标准"_s;
    TaskErrors errors(state);
    TesslingModules modules;
    TTaskTemplates templates(state, errors, modules);
    // A fresh TTaskTemplates starts at result code 0, so the later value comes from this single
    // transfer.
    QCOMPARE(templates.resultCode(), 0);

    if (upload) {
        templates.Upload();
    } else {
        templates.Down();
    }
    QCOMPARE(templates.resultCode(), resultCode);
    // Each failed transfer shows exactly one box.
    QCOMPARE(m_boxes, QStringList {box});
    QVERIFY(modules.server() != nullptr); // created on first use, kept for the run
    QCOMPARE(state.FServerReportRoot, QString()); // never logged in: relative server paths
}

// Both a company-level and a product-level Public template exist; the company one wins and is
// copied to Report/product/company/printtype-scope.rmf. ReportFilePrepare still reports success
// although the download before it failed.
void TestTaskTemplates::defaultTemplateCopied()
{
    m_folder->writeFile(u"Report/物流/总公司/Public/运单.rmf"_s, "company default");
    m_folder->writeFile(u"Report/物流/Public/运单.rmf"_s, "product default");
    TaskState state;
    state.FLocalReportRoot = TemplateLocations::localReportRoot();
    state.FProductName = u"物流"_s;
    state.FTotalCompany = u"总公司"_s;
    state.FPrintType = u"运单"_s;
    state.FUseRange = u"标准"_s;
    TaskErrors errors(state);
    TesslingModules modules;
    TTaskTemplates templates(state, errors, modules);

    QString path;
    QVERIFY(templates.ReportFilePrepare(path));
    QCOMPARE(path, m_folder->filePath(u"Report/物流/总公司/运单-标准.rmf"_s));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("company default"));
    // The download before the copy reported its failure; the fetch's outcome is the result code.
    QCOMPARE(m_boxes.size(), 1);
    // Code 2 is the download's missing-file code, which is kept after the copy.
    QCOMPARE(templates.resultCode(), 2);
}

void TestTaskTemplates::printerChoice_data()
{
    QTest::addColumn<QString>("printer"); // the task's
    QTest::addColumn<QString>("bound"); // in ReportBind; null: no row
    QTest::addColumn<QString>("chosen");

    // "pdfraw2" matches the installed PDFRAW2 without regard to case, and the installed spelling
    // is returned.
    QTest::newRow("task's printer installed") << u"pdfraw2"_s << u"A&B"_s << u"PDFRAW2"_s;
    QTest::newRow("bound printer installed") << QString() << u"A&B"_s << u"A&B"_s;
    // When neither the task's printer nor the bound one is installed, the default-printer name is
    // chosen with no box (checked at the end).
    QTest::newRow("bound printer gone") << QString() << u"旧打印机"_s << u"默认打印机"_s;
    QTest::newRow("no binding") << u"旧打印机"_s << QString() << u"默认打印机"_s;
}

void TestTaskTemplates::printerChoice()
{
    QFETCH(QString, printer);
    QFETCH(QString, bound);
    QFETCH(QString, chosen);

    // The installed printers are given as '|'-separated names. "A&B" checks that an '&' in a name
    // comes back unchanged.
    qputenv("KORVANE_PRINTERS", "PDFRAW|PDFRAW2|A&B");
    TaskState state;
    state.FProductName = u"物流"_s;
    state.FTotalCompany = u"总公司"_s;
    // An apostrophe in the print type: the INSERT below doubles it, so the lookup must match the
    // stored "O'Brien".
    state.FPrintType = u"O'Brien"_s;
    state.FUseRange = u"标准"_s;
    state.FPrinter = printer;
    TaskErrors errors(state);
    TesslingModules modules;
    // The binding row goes into the module's database before TTaskTemplates is built, so it is
    // present when GetPrinterName runs.
    TdmDatabase& database = modules.OpenDatabase();
    QVERIFY(database.isOpen());
    if (!bound.isNull()) {
        QVERIFY(database.ExecSQL(u"INSERT INTO ReportBind VALUES ('物流', '总公司', 'O''Brien', '标准', "_s
            + TdmDatabase::QuotedStr(bound) + u")"_s));
    }
    TTaskTemplates templates(state, errors, modules);
    QCOMPARE(templates.GetPrinterName(), chosen);
    QCOMPARE(m_boxes, QStringList());
}

QTEST_MAIN(TestTaskTemplates)
#include "tst_tasktemplates.moc"
