// Print, preview and design tasks of the real Tessling against the real middleware server: template
// refresh and versions, default templates, the server folder, printer choice, copies, templates in use.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "platform/ini/TIniFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

const QString Product = u"物流"_s;
const QString Company = u"总公司"_s;
// The tests place the template at this name, which joins the print type 运单 and the use range 标准
// that printTask passes separately, with a hyphen.
const QString Key = u"运单-标准"_s;
const QString LocalFolder = u"Report/物流/总公司/"_s;
// The server side uses Windows paths; writeServer maps them to host files through hostPath. The
// expected "not on server" boxes quote this folder plus Key and ".rmf" verbatim.
const QString ServerFolder = u"D:\\Reports\\物流\\总公司\\"_s;

/// A print task of 运单-标准 with two rows.
TQBParcel printTask(int kind = 0, int copies = 1)
{
    // The kind goes into the task as its ReportOperator. Per reportKinds, 0 prints, 1 previews and
    // 2 designs. Copies below 2 still give one job, as copies_data shows.
    TQBParcel parcel = taskParcel(kind, Product, Company, u"运单"_s, u"标准"_s, copies);
    // Both rows are looked for in the printed PDF text, so a test can tell a template that printed
    // its data from a blank one.
    parcel.putDataSet(u"Dataset1"_s, nameRows({u"张三"_s, u"李四"_s}));
    return parcel;
}

// A negative version writes the template with no version.ini entry. templateRefresh uses -1 for
// "no local version file", which Tessling treats as version 0.
void writeLocal(TesslingCase& run, const QString& title, int version)
{
    run.folder().writeFile(LocalFolder + Key + u".rmf"_s, templateBytes(title));
    // Only the entry for Key is written, in section "version" of the company folder's version.ini.
    if (version >= 0) {
        TIniFile(run.folder().filePath(LocalFolder + u"version.ini"_s)).writeInteger(u"version"_s, Key, version);
    }
}

// Yields -1 when version.ini has no entry for Key, as after the rows where nothing local was
// written and no server copy came down.
int localVersion(TesslingCase& run)
{
    return TIniFile(run.folder().filePath(LocalFolder + u"version.ini"_s)).readInteger(u"version"_s, Key, -1);
}

// The folder defaults to ServerFolder. serverFolder passes other roots to check where Tessling
// looks.
void writeServer(MwServer& server, const QString& title, int version, const QString& folder = ServerFolder)
{
    server.writeFile(folder + Key + u".rmf"_s, templateBytes(title));
    TIniFile(server.hostPath(folder + u"version.ini"_s)).writeInteger(u"version"_s, Key, version);
}

// These are the WM_PRINTCLOSE messages Tessling sent to its caller. Every test expects exactly
// one, and its wParam carries the task's result.
QList<Received> closes(TesslingCase& run)
{
    return run.caller().of(WinMsg::WM_PRINTCLOSE);
}

} // namespace

class TestTesslingPrint : public QObject
{
    Q_OBJECT

private slots:
    void templateRefresh_data();
    void templateRefresh();
    void serverFolder_data();
    void serverFolder();
    void printerChoice_data();
    void printerChoice();
    void copies_data();
    void copies();
    void dataSetsByNumber_data();
    void dataSetsByNumber();
    void noTemplateAnywhere_data();
    void noTemplateAnywhere();
    void templateInUseByAnotherProcess();
    void templateInUseTooLong();
    void notATemplate();
    void reportKinds_data();
    void reportKinds();
};

void TestTesslingPrint::templateRefresh_data()
{
    // -1 still writes the template, only without a version entry.
    QTest::addColumn<int>("localVersion"); // -2: no local template
    QTest::addColumn<int>("serverVersion"); // -1: no server template
    QTest::addColumn<QString>("server"); // up, down, dropped (transfers never answer)
    QTest::addColumn<QString>("defaults"); // company, product, empty, none
    // The rows use 0 for the local template printed, 1 for a newer server template fetched and
    // printed, and 2 when a box was shown and a fallback printed.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("printed"); // title printed; empty: nothing printed
    QTest::addColumn<QString>("boxPrefix"); // start of the one box shown; empty: no box
    QTest::addColumn<int>("versionAfter");

    // The message ends in a carriage return followed by the server path that was asked for.
    const QString notOnServer = u"下载失败，服务器不存在该文件！\r"_s;
    QTest::newRow("same versions: local template")
        << 3 << 3 << u"up"_s << u"empty"_s << 0 << u"本地版"_s << QString() << 3;
    QTest::newRow("older server: local template")
        << 5 << 4 << u"up"_s << u"empty"_s << 0 << u"本地版"_s << QString() << 5;
    QTest::newRow("newer server template fetched first")
        << 3 << 4 << u"up"_s << u"empty"_s << 1 << u"服务器版"_s << QString() << 4;
    QTest::newRow("no local version file counts as 0")
        << -1 << 1 << u"up"_s << u"empty"_s << 1 << u"服务器版"_s << QString() << 1;
    // The dropped transfer keeps local version 3 and prints the old template. It also records
    // 报表下载失败 with the local path.
    QTest::newRow("failed fetch keeps the old template")
        << 3 << 4 << u"dropped"_s << u"empty"_s << 2 << u"本地版"_s << u"下载失败:"_s << 3;
    QTest::newRow("missing locally, fetched from the server")
        << -2 << 2 << u"up"_s << u"empty"_s << 1 << u"服务器版"_s << QString() << 2;
    // Only one default is written per row, so each row checks that one default in isolation; in
    // both rows the template stays at the local path afterwards.
    QTest::newRow("missing everywhere: company default") << -2 << -1 << u"up"_s << u"company"_s << 2 << u"公司默认"_s
                                                         << QString(notOnServer + ServerFolder + Key + u".rmf"_s) << -1;
    QTest::newRow("missing everywhere: product default") << -2 << -1 << u"up"_s << u"product"_s << 2 << u"产品默认"_s
                                                         << QString(notOnServer + ServerFolder + Key + u".rmf"_s) << -1;
    QTest::newRow("missing everywhere: empty template") << -2 << -1 << u"up"_s << u"empty"_s << 2 << u"(blank)"_s
                                                        << QString(notOnServer + ServerFolder + Key + u".rmf"_s) << -1;
    QTest::newRow("server down: local template")
        << 3 << 4 << u"down"_s << u"empty"_s << 0 << u"本地版"_s << QString() << 3;
    // With the server unreachable the root is unknown, so the message quotes the path relative to
    // it.
    QTest::newRow("server down, nothing local: relative server path")
        << -2 << -1 << u"down"_s << u"empty"_s << 2 << u"(blank)"_s
        << QString(notOnServer + u"物流\\总公司\\运单-标准.rmf"_s) << -1;
}

void TestTesslingPrint::templateRefresh()
{
    QFETCH(int, localVersion);
    QFETCH(int, serverVersion);
    QFETCH(QString, server);
    QFETCH(QString, defaults);
    QFETCH(int, result);
    QFETCH(QString, printed);
    QFETCH(QString, boxPrefix);
    QFETCH(int, versionAfter);

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    const QStringList hooks = server == u"dropped" ? QStringList {u"--drop"_s, u"FileTransfer/*"_s} : QStringList();
    QVERIFY(mw.start(u"D:\\Reports"_s, hooks));
    QDir().mkpath(mw.hostPath(ServerFolder));
    // The server is started first so hostPath and mkpath work, then stopped so Tessling cannot
    // reach it.
    if (server == u"down") {
        mw.stop();
    }
    run.useServer(server == u"down" ? nullptr : &mw);
    // Dropped transfers give up after 1.5 s instead of the default wait.
    run.setEnv(u"KORVANE_MW_TASK_TIMEOUT_MS"_s, u"1500"_s);

    // -2 leaves no local template at all.
    if (localVersion > -2) {
        writeLocal(run, u"本地版"_s, localVersion);
    }
    if (serverVersion >= 0) {
        writeServer(mw, u"服务器版"_s, serverVersion);
    }
    if (defaults == u"company") {
        run.folder().writeFile(LocalFolder + u"Public/运单.rmf"_s, templateBytes(u"公司默认"_s));
    } else if (defaults == u"product") {
        run.folder().writeFile(u"Report/物流/Public/运单.rmf"_s, templateBytes(u"产品默认"_s));
    }
    const int id = run.storeTask(printTask());

    // The exit code is 0 even for result 2; failures reach the caller only through the close
    // message and the boxes.
    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(closes(run).size(), 1);
    QCOMPARE(closes(run).at(0).wParam, WinMsg::WPARAM(result));
    QCOMPARE(closes(run).at(0).lParam, WinMsg::LPARAM(0));
    QCOMPARE(run.printRows(), 0);
    QCOMPARE(run.tempFiles(), QStringList());

    const QStringList boxes = run.boxes();
    if (boxPrefix.isEmpty()) {
        QCOMPARE(boxes, QStringList());
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.at(0).startsWith(boxPrefix), qPrintable(boxes.at(0)));
    }
    // Every row, fallbacks included, prints exactly one job on the default printer.
    QCOMPARE(run.jobs().size(), 1);
    QCOMPARE(run.jobs().at(0), u"默认打印机\tjob-1.pdf"_s);
    const QString text = run.pdfText(1);
    // "(blank)" marks the empty template: it prints no text at all, not even the rows.
    if (printed == u"(blank)") {
        QVERIFY2(text.trimmed().isEmpty(), qPrintable(text));
    } else {
        QVERIFY2(hasLine(text, printed), qPrintable(text));
        QVERIFY2(hasLine(text, u"张三"_s) && hasLine(text, u"李四"_s), qPrintable(text));
    }
    // Even when a default or the empty template was printed, a template file is left at the local
    // path.
    QVERIFY(QFile::exists(run.folder().filePath(LocalFolder + Key + u".rmf"_s)));
    // Qualified with :: because QFETCH declared a local int named localVersion that hides the
    // function.
    QCOMPARE(::localVersion(run), versionAfter);
    // A server that lacks the file only shows a box. Only the failed transfer is recorded.
    if (server == u"dropped") {
        QCOMPARE(run.errRecords(),
            QStringList {u"报表|报表下载失败："_s + run.folder().filePath(LocalFolder + Key + u".rmf"_s)});
    } else {
        QCOMPARE(run.errRecords(), QStringList());
    }
    if (server == u"up") {
        // The version file of the company folder exists on the server afterwards.
        QVERIFY(QFile::exists(mw.hostPath(ServerFolder + u"version.ini"_s)));
    }
}

void TestTesslingPrint::serverFolder_data()
{
    QTest::addColumn<QString>("setting"); // null: no PublicSet row
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("hooks");

    // A missing trailing backslash is added: "D:\Reports" becomes "D:\Reports\".
    QTest::newRow("setting without backslash") << u"D:\\Reports"_s << u"D:\\Reports\\"_s << QStringList();
    QTest::newRow("setting with backslash") << u"E:\\模版库\\"_s << u"E:\\模版库\\"_s << QStringList();
    // An empty string is a PublicSet row with an empty value, unlike the null QString of the next
    // row. Both fall back to X:\ReportServer\.
    QTest::newRow("empty setting: default") << u""_s << u"X:\\ReportServer\\"_s << QStringList();
    QTest::newRow("no row: default") << QString() << u"X:\\ReportServer\\"_s << QStringList();
    // The setting is there, but the query for it is dropped, so the default root is used.
    QTest::newRow("failed query: default")
        << u"D:\\Reports"_s << u"X:\\ReportServer\\"_s << QStringList {u"--drop"_s, u"SQL"_s};
}

void TestTesslingPrint::serverFolder()
{
    QFETCH(QString, setting);
    QFETCH(QString, root);
    QFETCH(QStringList, hooks);

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    QVERIFY(mw.start(setting, hooks));
    run.useServer(&mw);
    run.setEnv(u"KORVANE_MW_TASK_TIMEOUT_MS"_s, u"1500"_s); // the dropped query gives up soon
    writeLocal(run, u"本地版"_s, 1);
    // The server copy has version 2 against local 1. Result 1 and the server title therefore prove
    // Tessling derived exactly this root.
    writeServer(mw, u"服务器版"_s, 2, root + u"物流\\总公司\\"_s);
    const int id = run.storeTask(printTask());

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(closes(run).size(), 1);
    QCOMPARE(closes(run).at(0).wParam, WinMsg::WPARAM(1)); // found there and fetched
    QVERIFY(hasLine(run.pdfText(1), u"服务器版"_s));
}

void TestTesslingPrint::printerChoice_data()
{
    QTest::addColumn<QString>("taskPrinter");
    QTest::addColumn<QString>("setPrinter"); // ReportSetPrinter
    QTest::addColumn<QString>("bound"); // ReportBind row; empty: none
    QTest::addColumn<QString>("expected");

    // The bound name 办公室打印机 is installed, so the job goes there.
    QTest::newRow("bound printer") << u""_s << u""_s << u"办公室打印机"_s << u"办公室打印机"_s;
    // Binding matches installed printers regardless of case; the job uses the installed spelling.
    QTest::newRow("bound printer, other case") << u""_s << u""_s << u"pdf"_s << u"PDF"_s;
    QTest::newRow("bound printer not installed") << u""_s << u""_s << u"不存在"_s << u"默认打印机"_s;
    QTest::newRow("no binding") << u""_s << u""_s << u""_s << u"默认打印机"_s;
    // The task's own Printer beats the binding, matched case-insensitively like the binding.
    QTest::newRow("task printer wins") << u"pdfraw"_s << u""_s << u"办公室打印机"_s << u"PDFRAW"_s;
    // An uninstalled task printer falls through to the binding, not to the default.
    QTest::newRow("task printer not installed: binding")
        << u"不存在"_s << u""_s << u"办公室打印机"_s << u"办公室打印机"_s;
    // ReportSetPrinter "1" ignores both binding and task and uses the printer saved in the
    // template, PDF (written below).
    QTest::newRow("ReportSetPrinter 1 keeps the template's") << u""_s << u"1"_s << u"办公室打印机"_s << u"PDF"_s;
}

void TestTesslingPrint::printerChoice()
{
    QFETCH(QString, taskPrinter);
    QFETCH(QString, setPrinter);
    QFETCH(QString, bound);
    QFETCH(QString, expected);

    TesslingCase run;
    QVERIFY(run.isValid());
    // Installed printer names, separated by '|'.
    run.setPrinters(u"PDFRAW|PDF|办公室打印机"_s);
    // The template names PDF as its printer; that is what the ReportSetPrinter row expects.
    run.folder().writeFile(LocalFolder + Key + u".rmf"_s, templateBytes(u"本地版"_s, true, true, u"PDF"_s));
    if (!bound.isEmpty()) {
        QVERIFY(run.bindPrinter({Product, Company, u"运单"_s, u"标准"_s}, bound));
    }
    TQBParcel parcel = printTask();
    // Rows leave Printer and ReportSetPrinter as empty strings rather than absent.
    parcel.putText(u"Printer"_s, taskPrinter);
    parcel.putText(u"ReportSetPrinter"_s, setPrinter);
    const int id = run.storeTask(parcel);

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.jobs(), QStringList {expected + u"\tjob-1.pdf"_s});
    QCOMPARE(run.boxes(), QStringList());
}

void TestTesslingPrint::dataSetsByNumber_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withDataset3"); // the task carries Dataset3 (never Dataset2)
    QTest::addColumn<QStringList>("boxes"); // each also recorded with ErrType 报表

    const QString missing = u"DataSet3: Missing data provider or data packet."_s;
    QTest::newRow("Dataset3 reaches DataSet3") << 0 << true << QStringList();
    // The box prefix follows the task kind: 打印 for print, 预览 for preview, 设计 for design.
    QTest::newRow("no Dataset3: the print fails") << 0 << false << QStringList {u"报表打印报错："_s + missing};
    QTest::newRow("no Dataset3: the preview fails") << 1 << false << QStringList {u"报表预览报错："_s + missing};
    QTest::newRow("no Dataset3: the design fails") << 2 << false << QStringList {u"报表设计报错："_s + missing};
}

void TestTesslingPrint::dataSetsByNumber()
{
    QFETCH(int, kind);
    QFETCH(bool, withDataset3);
    QFETCH(QStringList, boxes);

    TesslingCase run;
    QVERIFY(run.isValid());
    // The title shows the third data set's row; the rows come from the first.
    run.folder().writeFile(LocalFolder + Key + u".rmf"_s, templateBytes(u"[DataSet3.\"Name\"]"_s, false));
    TQBParcel parcel = printTask(kind);
    if (withDataset3) {
        // Dataset2 is never sent. Dataset3 still reaching DataSet3 shows data sets are matched by
        // number, not by position in the parcel.
        parcel.putDataSet(u"Dataset3"_s, nameRows({u"王五"_s}));
    }
    const int id = run.storeTask(parcel);

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.boxes(), boxes);
    // Each box is also recorded with "报表|" put before it; the anchor regex adds the prefix to
    // every entry.
    QCOMPARE(run.errRecords(), QStringList(boxes).replaceInStrings(QRegularExpression(u"^"_s), u"报表|"_s));
    // No preview appears even for kinds 1 and 2: a failing preview or design fails before anything
    // is shown.
    QCOMPARE(run.previews(), QStringList());
    // Without Dataset3 nothing is printed; the failure stops the whole task.
    QCOMPARE(run.jobs().size(), withDataset3 ? 1 : 0);
    if (withDataset3) {
        const QString text = run.pdfText(1);
        QVERIFY2(hasLine(text, u"王五"_s) && hasLine(text, u"张三"_s) && hasLine(text, u"李四"_s), qPrintable(text));
    }
    QCOMPARE(closes(run).size(), 1);
}

void TestTesslingPrint::copies_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("numbered"); // the template has the memo "PrintNumber"
    QTest::addColumn<QStringList>("numbers"); // what each job's memo shows

    // Each copy is its own job, and the PrintNumber memo shows that job's copy number.
    QTest::newRow("3 numbered copies") << 3 << true << QStringList {u"1"_s, u"2"_s, u"3"_s};
    QTest::newRow("3 copies without the memo") << 3 << false << QStringList {QString(), QString(), QString()};
    // With one copy, or zero, one job prints and the memo keeps its template text 份数.
    QTest::newRow("1 copy keeps the template text") << 1 << true << QStringList {u"份数"_s};
    QTest::newRow("0 copies prints one") << 0 << true << QStringList {u"份数"_s};
}

void TestTesslingPrint::copies()
{
    QFETCH(int, copies);
    QFETCH(bool, numbered);
    QFETCH(QStringList, numbers);

    TesslingCase run;
    QVERIFY(run.isValid());
    run.folder().writeFile(LocalFolder + Key + u".rmf"_s, templateBytes(u"本地版"_s, numbered));
    const int id = run.storeTask(printTask(0, copies));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.jobs().size(), numbers.size());
    for (int job = 1; job <= numbers.size(); ++job) {
        const QString text = run.pdfText(job);
        QVERIFY2(hasLine(text, u"张三"_s), qPrintable(text));
        if (!numbers.at(job - 1).isEmpty()) {
            QVERIFY2(hasLine(text, numbers.at(job - 1)), qPrintable(text));
        } else {
            // Without the memo neither the template text nor a copy number may appear.
            QVERIFY2(!hasLine(text, u"份数"_s) && !hasLine(text, u"1"_s), qPrintable(text));
        }
    }
    QCOMPARE(closes(run).size(), 1);
    QCOMPARE(closes(run).at(0).wParam, WinMsg::WPARAM(0));
}

void TestTesslingPrint::templateInUseByAnotherProcess()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    const QString path = run.folder().filePath(LocalFolder + Key + u".rmf"_s);
    writeLocal(run, u"旧内容"_s, 1);
    const int id = run.storeTask(printTask());

    // Another process rewrites the template in place: while it holds the lock the file is a valid but
    // unfinished template, which must not be printed.
    QProcess holder;
    // The holder gets the template path, a time in ms, and two template texts as arguments.
    holder.start(QStringLiteral(FILELOCKHOLDER),
        {path,
            u"1500"_s,
            QString::fromUtf8(templateBytes(u"半成品"_s)),
            QString::fromUtf8(templateBytes(u"新内容"_s))});
    QVERIFY(holder.waitForStarted(5000));
    // It prints "locked" once it holds the lock. Starting Tessling only after that line ensures
    // Tessling meets the locked, unfinished file rather than the old one.
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 5000);
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    // Tessling waits out the lock and prints the content left after the holder finishes, not 半成品
    // or 旧内容.
    QCOMPARE(run.run(run.taskLine(id)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(holder.state(), QProcess::NotRunning, 5000);
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.jobs().size(), 1);
    QVERIFY(hasLine(run.pdfText(1), u"新内容"_s));
}

void TestTesslingPrint::templateInUseTooLong()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setEnv(u"TESSLING_LOAD_PAUSE_MS"_s, u"1"_s); // 300 quick tries
    const QString path = run.folder().filePath(LocalFolder + Key + u".rmf"_s);
    writeLocal(run, u"本地版"_s, 1);
    const int id = run.storeTask(printTask());
    QProcess holder;
    // The holder is killed only after Tessling exits, so the lock stays held through every load
    // try.
    holder.start(QStringLiteral(FILELOCKHOLDER), {path, u"-1"_s});
    QVERIFY(holder.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 5000);

    QCOMPARE(run.run(run.taskLine(id)), 0);
    holder.kill();
    holder.waitForFinished(5000);
    // After the tries run out, loading fails with this box, and nothing is printed.
    QCOMPARE(run.boxes(), QStringList {u"准备报表报错：加载报表失败！"_s});
    QCOMPARE(run.errRecords(), QStringList {u"报表|准备报表报错：加载报表失败！"_s});
    QCOMPARE(run.jobs(), QStringList());
    QCOMPARE(closes(run).size(), 1);
}

void TestTesslingPrint::noTemplateAnywhere_data()
{
    // Writing a file named Report/物流 keeps the product and company folders from being created.
    QTest::addColumn<bool>("folderBlocked"); // a file where the product folder should be
    QTest::addColumn<QStringList>("records"); // before the final 找不到报表文件; "@" is the template path

    QTest::newRow("empty template removed") << false << QStringList {u"报表|报表拷贝失败：@"_s};
    // The folder cannot be made: only recorded, and the copy that follows fails as well.
    QTest::newRow("company folder cannot be created")
        << true << QStringList {u"报表|创建目录失败：@"_s, u"报表|报表拷贝失败：@"_s};
}

void TestTesslingPrint::noTemplateAnywhere()
{
    QFETCH(bool, folderBlocked);
    QFETCH(QStringList, records);

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    QVERIFY(mw.start());
    run.useServer(&mw);
    if (folderBlocked) {
        QVERIFY(run.folder().writeFile(u"Report/物流"_s, "not a folder"));
    } else {
        // With Report/模版 gone, the fallback has no empty template to copy, so the copy fails and
        // is recorded.
        QVERIFY(QDir(run.folder().filePath(u"Report/模版"_s)).removeRecursively());
    }
    const int id = run.storeTask(printTask());

    QCOMPARE(run.run(run.taskLine(id)), 0);
    const QString path = run.folder().filePath(LocalFolder + Key + u".rmf"_s);
    // Two boxes in order: the server lacks the file, then no template is found locally.
    QCOMPARE(run.boxes(),
        (QStringList {
            u"下载失败，服务器不存在该文件！\r"_s + ServerFolder + Key + u".rmf"_s, u"找不到报表文件："_s + path}));
    // The data rows' "@" becomes the template path, and the final 找不到报表文件 record is appended after
    // them.
    QCOMPARE(run.errRecords(), records.replaceInStrings(u"@"_s, path) << u"报表|找不到报表文件："_s + path);
    QCOMPARE(run.jobs(), QStringList());
    QCOMPARE(closes(run).size(), 1);
    // Failure to find any template still closes with result 2.
    QCOMPARE(closes(run).at(0).wParam, WinMsg::WPARAM(2));
}

void TestTesslingPrint::notATemplate()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    // No pause between load tries, so the unloadable file fails at once.
    run.setEnv(u"TESSLING_LOAD_PAUSE_MS"_s, u"0"_s);
    // The length 40 takes exactly the literal's bytes: a file beginning with RMF that is not a
    // template Tessling can load.
    run.folder().writeFile(
        LocalFolder + Key + u".rmf"_s, QByteArray("RMF\x01\x02 binary template of another program", 40));
    const int id = run.storeTask(printTask());

    QCOMPARE(run.run(run.taskLine(id)), 0);
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 1);
    // The prefix "准备报表报错：" is 7 characters long, so a longer box also carries a reason after it.
    QVERIFY2(boxes.at(0).startsWith(u"准备报表报错："_s) && boxes.at(0).size() > 7, qPrintable(boxes.at(0)));
    QCOMPARE(run.errRecords(), QStringList {u"报表|"_s + boxes.at(0)});
    QCOMPARE(run.jobs(), QStringList());
    QCOMPARE(closes(run).size(), 1);
}

void TestTesslingPrint::reportKinds_data()
{
    QTest::addColumn<int>("reportOperator");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("preview"); // empty: no preview; else "plain" or "design"

    QTest::newRow("preview") << 1 << 0 << u"plain"_s;
    QTest::newRow("design: preview with the design button") << 2 << 0 << u"design"_s;
    // The kind is the low byte of ReportOperator.
    QTest::newRow("256 prints") << 256 << 1 << QString();
    QTest::newRow("258 designs") << 258 << 0 << u"design"_s;
    // 263 is 0x107; kind 7 neither prints nor previews, yet the task still closes with 0.
    QTest::newRow("263 is kind 7: nothing") << 263 << 0 << QString();
}

void TestTesslingPrint::reportKinds()
{
    QFETCH(int, reportOperator);
    QFETCH(int, jobs);
    QFETCH(QString, preview);

    TesslingCase run;
    QVERIFY(run.isValid());
    writeLocal(run, u"本地版"_s, 1);
    const int id = run.storeTask(printTask(reportOperator));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.jobs().size(), jobs);
    const QStringList previews = run.previews();
    QCOMPARE(previews.size(), preview.isEmpty() ? 0 : 1);
    if (!preview.isEmpty()) {
        // Each preview entry is "buttons<TAB>pages", the buttons being a bit mask.
        const int buttons = previews.at(0).section(u'\t', 0, 0).toInt();
        QCOMPARE(bool(buttons & 0x100), preview == u"design"); // pbDesign
        QVERIFY(buttons & 0x080); // pbSaveToXLS, as the report module's design sets it
        QCOMPARE(previews.at(0).section(u'\t', 1, 1), u"1"_s); // pages
    }
    QCOMPARE(closes(run).size(), 1);
    QCOMPARE(closes(run).at(0).wParam, WinMsg::WPARAM(0));
    QCOMPARE(run.boxes(), QStringList());
}

// Runs every private slot of TestTesslingPrint in declaration order, each _data slot feeding its
// test's rows.
QTEST_MAIN(TestTesslingPrint)
#include "tst_tessling_print.moc"
