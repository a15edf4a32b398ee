// Start-up, task loading and the window messages of the real Tessling.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

/// The parcel as hexadecimal text, as the second start path carries it.
QByteArray hexText(const TQBParcel& parcel)
{
    return parcel.toBytes().toHex().toUpper();
}

} // namespace

// Each slot runs the real program through a TesslingCase and checks what the caller window
// received, which boxes appeared, which error records were written and how many stored task rows
// are left; QTest runs every slot named with _data first, to build that slot's rows.
class TestTesslingStartup : public QObject
{
    Q_OBJECT

private slots:
    // --- command line ---
    void endsAtOnce_data();
    void endsAtOnce();

    // --- stored tasks that run nothing: the caller still hears WM_PRINTCLOSE 0 ---
    void endsWithPrintClose_data();
    void endsWithPrintClose();
    void databaseMissing();

    // --- second start path ---
    void secondPath_data();
    void secondPath();
    void secondPathNotHexThenValid();
    void secondPathWithoutCaller();
    void runningTestAndCloseByMessage();
    void closeWhileStartUpBoxIsOpen();

    // --- while a task runs ---
    void copyDataIgnoredAndCloseDuringPreview();
    void callerThatNeverAnswers();
    void serverUseByKind_data();
    void serverUseByKind();
};

void TestTesslingStartup::endsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    // "@" stands for the caller window's handle.
    QTest::newRow("no arguments") << QStringList {};
    QTest::newRow("first not a number") << QStringList {u"abc"_s, u"0"_s, u"1"_s};
    QTest::newRow("second missing") << QStringList {u"@"_s};
    QTest::newRow("second not a number") << QStringList {u"@"_s, u"x"_s, u"1"_s};
    QTest::newRow("caller window 0") << QStringList {u"0"_s, u"0"_s, u"1"_s};
    // 4294967295 is above 2147483647, the largest signed 32-bit value, so this row expects that
    // value to be rejected like window 0.
    QTest::newRow("caller beyond a 32-bit integer") << QStringList {u"4294967295"_s, u"0"_s, u"1"_s};
    // With DataID 5, two arguments start the second start path (see secondPath); with DataID 0,
    // the same two-argument shape must end at once.
    QTest::newRow("third missing with DataID 0") << QStringList {u"@"_s, u"0"_s};
    QTest::newRow("third not a number") << QStringList {u"@"_s, u"0"_s, u"1a"_s};
}

void TestTesslingStartup::endsAtOnce()
{
    QFETCH(QStringList, arguments);
    TesslingCase run;
    QVERIFY(run.isValid());
    // A valid stored task makes printRows start at 1, so the last check can show that the rejected
    // command line never consumed it.
    const int id = run.storeTask(taskParcel(7, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));
    QVERIFY(id > 0);
    // replaceInStrings swaps the "@" text inside each argument; the rows use "@" only as a whole
    // argument, so each one becomes the bare caller handle.
    arguments.replaceInStrings(u"@"_s, WinMsg::handleToString(run.caller().handle()));

    QCOMPARE(run.run(arguments), 0);
    // Not even WM_PRINTCLOSE is sent, which sets these rows apart from those of
    // endsWithPrintClose.
    QVERIFY(run.caller().received.isEmpty());
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.printRows(), 1); // the task was not touched
}

void TestTesslingStartup::endsWithPrintClose_data()
{
    // The value is a key that endsWithPrintClose reads: "kindN" overwrites ReportOperator with N,
    // other keys rebuild the parcel before it is stored or change the ID or the temp files after
    // it is stored.
    QTest::addColumn<QString>("task"); // what is stored
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("records");
    // The number of stored task rows left after the run: 0 means the task row was consumed, 1
    // means it was never found or was kept.
    QTest::addColumn<int>("rowsLeft");

    QTest::newRow("kind 7 runs nothing") << u"kind7"_s << QStringList() << QStringList() << 0;
    // Kinds 8 and 10 open their windows: tests/executor/manager and tests/upload.
    QTest::newRow("parcel without ReportOperator") << u"nokind"_s << QStringList() << QStringList() << 0;
    QTest::newRow("task ID 0: no task") << u"id0"_s << QStringList() << QStringList() << 1;
    QTest::newRow("no such row") << u"missing"_s << QStringList {u"getPrintData失败"_s} << QStringList() << 1;
    QTest::newRow("data file gone") << u"nofile"_s << QStringList {u"getPrintData失败"_s} << QStringList() << 1;

    // In each refusal row the box text, with the prefix "报表|" added, is also the error record.
    const QString refused = u"获取报表数据报错：参数[TotalCompany]的值不能用作文件或文件夹名：\"..\""_s;
    QTest::newRow("company '..' refused")
        << u"dotdot"_s << QStringList {refused} << QStringList {u"报表|"_s + refused} << 0;
    const QString empty = u"获取报表数据报错：参数[ProductName]不能为空！"_s;
    QTest::newRow("empty product refused")
        << u"noproduct"_s << QStringList {empty} << QStringList {u"报表|"_s + empty} << 0;
    const QString slash = u"获取报表数据报错：参数[PrintType]的值不能用作文件或文件夹名：\"../../x\""_s;
    QTest::newRow("print type with slashes refused")
        << u"slash"_s << QStringList {slash} << QStringList {u"报表|"_s + slash} << 0;
}

void TestTesslingStartup::endsWithPrintClose()
{
    QFETCH(QString, task);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, records);
    QFETCH(int, rowsLeft);

    TesslingCase run;
    QVERIFY(run.isValid());
    TQBParcel parcel = taskParcel(7, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    if (task.startsWith(u"kind")) {
        // For "kind7", mid(4) gives "7", so ReportOperator is set to 7.
        parcel.putInteger(u"ReportOperator"_s, task.mid(4).toInt());
    } else if (task == u"nokind") {
        TQBParcel without;
        // Every item except ReportOperator is copied back as text, so the stored parcel lacks that
        // item entirely.
        for (const TQBParcel::Item& item : parcel.items()) {
            if (item.name != u"ReportOperator") {
                without.putText(item.name, item.value.toString());
            }
        }
        parcel = without;
    } else if (task == u"dotdot") {
        // The three refused values are tried under different kinds: company ".." under 0 (print),
        // empty product under 3 (upload), print type "../../x" under 4 (download).
        parcel = taskParcel(0, u"物流"_s, u".."_s, u"运单"_s, u"标准"_s);
    } else if (task == u"noproduct") {
        parcel = taskParcel(3, u""_s, u"总公司"_s, u""_s, u""_s);
    } else if (task == u"slash") {
        parcel = taskParcel(4, u"物流"_s, u"总公司"_s, u"../../x"_s, u"标准"_s);
    }
    int id = run.storeTask(parcel);
    QVERIFY(id > 0);
    if (task == u"id0") {
        id = 0;
    } else if (task == u"missing") {
        // Shifting the ID by 100 points the command line at an ID other than the one just stored.
        id += 100;
    } else if (task == u"nofile") {
        // The row stays stored, but every temp file is deleted, so the task is found without its
        // data.
        for (const QString& name : run.tempFiles()) {
            QVERIFY(QFile::remove(run.folder().filePath(u"temp/"_s + name)));
        }
    }

    QCOMPARE(run.run(run.taskLine(id)), 0);
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    QCOMPARE(closes.size(), 1);
    // Every row reports WM_PRINTCLOSE with both parameters 0, whether the task ran, was refused or
    // was never found.
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(0));
    QCOMPARE(closes.at(0).lParam, WinMsg::LPARAM(0));
    QCOMPARE(run.boxes(), boxes);
    for (const QString& kind : run.boxKinds()) {
        QCOMPARE(kind, u"-1|打印助手"_s); // the plain box, captioned with the application title
    }
    QCOMPARE(run.errRecords(), records);
    QCOMPARE(run.printRows(), rowsLeft);
    if (rowsLeft == 0) {
        // When the task row was consumed, its temp files must be gone with it.
        QCOMPARE(run.tempFiles(), QStringList());
    }
    // Refused values never became folders.
    QVERIFY(!QDir(run.folder().filePath(u"Report/物流"_s)).exists());
}

void TestTesslingStartup::databaseMissing()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    const int id = run.storeTask(taskParcel(7, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));
    // The database is removed after the task is stored, so the run itself finds no database.
    QVERIFY(QFile::remove(run.folder().filePath(u"Korvane.db"_s)));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 2); // the open error, then the load that raised
    QVERIFY2(boxes.at(1).startsWith(u"FormCreate报错："_s), qPrintable(boxes.join(u'\n')));
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 1);
    // The task's temp file remains because the task was never loaded.
    QCOMPARE(run.tempFiles().size(), 1);
}

void TestTesslingStartup::secondPath_data()
{
    QTest::addColumn<QString>("payload");
    // The wParam expected in WM_PRINTCLOSE; lParam is always the command line's DataID 5.
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("boxes");

    const QStringList noFile {u"上传失败，不存在该文件！"_s};
    QTest::newRow("matching DataID runs the task") << u"match"_s << 2 << noFile;
    QTest::newRow("other DataID closes") << u"other"_s << 0 << QStringList();
    QTest::newRow("no DataID closes") << u"none"_s << 0 << QStringList();
    QTest::newRow("hex that is not a parcel closes") << u"garbage"_s << 0 << QStringList();
    // Text that is not hex is added after the announced length; the row expects the program to
    // ignore it and run the task.
    QTest::newRow("only the announced length is read") << u"longer"_s << 2 << noFile;
}

void TestTesslingStartup::secondPath()
{
    QFETCH(QString, payload);
    QFETCH(int, result);
    QFETCH(QStringList, boxes);

    TesslingCase run;
    QVERIFY(run.isValid());
    // Two arguments, the caller handle and DataID 5, start the second path: the program announces
    // its own window through WM_TASKSTART and then waits for a parcel.
    QVERIFY(run.start({WinMsg::handleToString(run.caller().handle()), u"5"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(run.caller().of(WinMsg::WM_TASKSTART).size(), 1, 20000);
    const Received taskStart = run.caller().of(WinMsg::WM_TASKSTART).at(0);
    QCOMPARE(taskStart.lParam, WinMsg::LPARAM(5));
    // WM_TASKSTART carries Tessling's window in wParam and the DataID in lParam.
    const auto tessling = WinMsg::HWND(taskStart.wParam);
    QVERIFY(WinMsg::isWindow(tessling));

    // An upload of a template that does not exist: a visible, server-free outcome (result 2).
    TQBParcel parcel = taskParcel(3, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    QByteArray text;
    if (payload == u"match" || payload == u"longer") {
        parcel.putInteger(u"DataID"_s, 5);
        text = hexText(parcel);
    } else if (payload == u"other") {
        parcel.putInteger(u"DataID"_s, 6);
        text = hexText(parcel);
    } else if (payload == u"none") {
        text = hexText(parcel);
    } else {
        // These are valid hex bytes that do not form a parcel.
        text = "0102030405FF";
    }
    // The length is taken before the "longer" row adds its tail, so the announced length covers
    // the parcel hex only.
    const quintptr length = quintptr(text.size());
    if (payload == u"longer") {
        text += "ZZ not hex";
    }
    // The send returns 0 for every row, whether the parcel was taken or not.
    QCOMPARE(WinMsg::sendCopyData(tessling, run.caller().handle(), length, text), WinMsg::LRESULT(0));

    QCOMPARE(run.waitForEnd(), 0);
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(result));
    // lParam echoes the command line's DataID even when the parcel carried 6 or no DataID at all.
    QCOMPARE(closes.at(0).lParam, WinMsg::LPARAM(5));
    QCOMPARE(run.boxes(), boxes);
}

void TestTesslingStartup::secondPathNotHexThenValid()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    QVERIFY(run.start({WinMsg::handleToString(run.caller().handle()), u"-9"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(run.caller().of(WinMsg::WM_TASKSTART).size(), 1, 20000);
    const auto tessling = WinMsg::HWND(run.caller().of(WinMsg::WM_TASKSTART).at(0).wParam);

    // "G" is not a hex digit, so decoding fails partway through this text.
    const QByteArray bad = "01G2";
    WinMsg::sendCopyData(tessling, run.caller().handle(), quintptr(bad.size()), bad);
    QTRY_COMPARE_WITH_TIMEOUT(run.boxes().size(), 1, 10000);
    QCOMPARE(run.boxes().at(0), u"WMCopyData报错：'$G2' is not a valid integer value"_s);
    QCOMPARE(run.errRecords(),
        QStringList {u"TFrmReportPrint.WMCopyData|WMCopyData报错：'$G2' is not a valid integer value - 位置：3"_s});
    // A bad parcel leaves a box and a record but does not end the program; the valid parcel that
    // follows still runs.
    QVERIFY(run.process().state() == QProcess::Running);

    TQBParcel parcel = taskParcel(3, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    // A negative DataID is accepted and comes back unchanged, as -9, in lParam.
    parcel.putInteger(u"DataID"_s, -9);
    const QByteArray text = hexText(parcel);
    WinMsg::sendCopyData(tessling, run.caller().handle(), quintptr(text.size()), text);
    QCOMPARE(run.waitForEnd(), 0);
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(2));
    QCOMPARE(closes.at(0).lParam, WinMsg::LPARAM(-9));
}

void TestTesslingStartup::secondPathWithoutCaller()
{
    // Nobody can answer WM_TASKSTART, so no task can ever come: Tessling must not wait hidden for ever.
    TesslingCase run;
    QVERIFY(run.isValid());
    WinMsg::HWND gone = 0;
    {
        TMessageWindow window(u"gone"_s);
        // The window is destroyed at the end of this scope, leaving a handle that once named a
        // window and no longer does.
        gone = window.handle();
    }
    QVERIFY(gone != 0 && !WinMsg::isWindow(gone));
    // The whole run must end within 20000 ms, with exit code 0 and no boxes or records.
    QCOMPARE(run.run({WinMsg::handleToString(gone), u"5"_s}, 20000), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.errRecords(), QStringList());
}

void TestTesslingStartup::runningTestAndCloseByMessage()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    QVERIFY(run.start({WinMsg::handleToString(run.caller().handle()), u"5"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(run.caller().of(WinMsg::WM_TASKSTART).size(), 1, 20000);
    const auto tessling = WinMsg::HWND(run.caller().of(WinMsg::WM_TASKSTART).at(0).wParam);

    // WM_QXPRINT answers 2 for wParam 1 and 0 for wParam 3; neither call ends the process.
    QCOMPARE(WinMsg::sendMessage(tessling, WinMsg::WM_QXPRINT, 1, 0), WinMsg::LRESULT(2));
    QCOMPARE(WinMsg::sendMessage(tessling, WinMsg::WM_QXPRINT, 3, 0), WinMsg::LRESULT(0));
    QVERIFY(run.process().state() == QProcess::Running);

    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(), 0);
    // A close that the caller sent itself is not answered with WM_PRINTCLOSE.
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    QCOMPARE(run.boxes(), QStringList());
}

void TestTesslingStartup::closeWhileStartUpBoxIsOpen()
{
    // A real (offscreen) box that nobody answers: "getPrintData失败" holds start-up inside its own loop.
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setEnv(u"KORVANE_MSGBOX_LOG"_s, QString());
    const int id = run.storeTask(taskParcel(0, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));
    // The ID shifted by 100 makes the row lookup fail, which opens the getPrintData failure box
    // while start-up is still running.
    QVERIFY(run.start(run.taskLine(id + 100)));
    WinMsg::HWND tessling = 0;
    // The window is found by its caption, the application title, because no WM_TASKSTART names it
    // on this start path.
    QTRY_VERIFY_WITH_TIMEOUT((tessling = WinMsg::findWindow(u"打印助手"_s)) != 0, 20000);

    // Ending while start-up has not reached the message loop must still end the program.
    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(20000), 0);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
}

void TestTesslingStartup::copyDataIgnoredAndCloseDuringPreview()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setEnv(u"TESSLING_PREVIEW_LOG"_s, QString()); // the preview stays open
    // The local template lets the preview task (kind 1) open with one dataset row.
    run.folder().writeFile(u"Report/物流/总公司/运单-标准.rmf"_s, templateBytes(u"本地版"_s));
    TQBParcel preview = taskParcel(1, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    preview.putDataSet(u"Dataset1"_s, nameRows({u"张三"_s}));
    const int id = run.storeTask(preview);
    QVERIFY(run.start(run.taskLine(id)));
    WinMsg::HWND tessling = 0;
    QTRY_VERIFY_WITH_TIMEOUT((tessling = WinMsg::findWindow(u"打印助手"_s)) != 0, 20000);
    QTest::qWait(300); // let the preview come up; a close that comes earlier ends the task all the same

    // A task parcel by copy data is not taken by a Tessling that already has its task.
    TQBParcel upload = taskParcel(3, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    const QByteArray text = hexText(upload);
    // The send still returns 0, although the parcel is ignored.
    QCOMPARE(WinMsg::sendCopyData(tessling, run.caller().handle(), quintptr(text.size()), text), WinMsg::LRESULT(0));
    QTest::qWait(500); // a parcel taken now would run its upload inside the preview and show a box
    QCOMPARE(run.boxes(), QStringList());
    QVERIFY(run.process().state() == QProcess::Running);

    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(), 0);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    QCOMPARE(run.boxes(), QStringList());
}

void TestTesslingStartup::callerThatNeverAnswers()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    const int id = run.storeTask(taskParcel(7, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));
    bool endedWhileBlocked = false;
    // The handler runs while WM_PRINTCLOSE is being delivered and does not return until the
    // process ends or 30000 ms pass.
    run.caller().onMessage = [&](const Received& message) {
        if (message.msg == WinMsg::WM_PRINTCLOSE) {
            // Hold the sender until it gives up and ends (or a generous limit passes).
            endedWhileBlocked = run.process().waitForFinished(30000);
        }
    };
    QCOMPARE(run.run(run.taskLine(id)), 0);
    // True only if the process finished while the caller was still holding that message, so
    // Tessling must end without waiting for the answer.
    QVERIFY(endedWhileBlocked);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 1);
}

void TestTesslingStartup::serverUseByKind_data()
{
    QTest::addColumn<int>("kind");
    // Kinds 0 to 4 do both; kind 8 only connects; kinds 5, 10 and 7 do neither.
    QTest::addColumn<bool>("connects"); // the middleware module is made and logs in
    QTest::addColumn<bool>("versionFile"); // the company folder's server version.ini is looked at and made

    QTest::newRow("print") << 0 << true << true;
    QTest::newRow("preview") << 1 << true << true;
    QTest::newRow("design") << 2 << true << true;
    QTest::newRow("upload") << 3 << true << true;
    QTest::newRow("download") << 4 << true << true;
    QTest::newRow("printer binding: no server") << 5 << false << false;
    QTest::newRow("report manager: server, no version file") << 8 << true << false;
    QTest::newRow("picture upload: no server") << 10 << false << false;
    QTest::newRow("kind outside the table: no server") << 7 << false << false;
}

void TestTesslingStartup::serverUseByKind()
{
    QFETCH(int, kind);
    QFETCH(bool, connects);
    QFETCH(bool, versionFile);

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    mw.keepLog();
    QVERIFY(mw.start());
    const QString serverFolder = u"D:\\Reports\\物流\\总公司\\"_s;
    // The server's company folder exists beforehand, so only version.ini can appear in it during
    // the run.
    QVERIFY(QDir().mkpath(mw.hostPath(serverFolder)));
    run.useServer(&mw);
    QVERIFY(run.folder().writeFile(u"Report/物流/总公司/运单-标准.rmf"_s, templateBytes(u"本地版"_s)));
    // Each window task closes by its own seam at once.
    QVERIFY(run.folder().writeFile(u"manager.txt"_s, QByteArray()));
    // The empty manager script, the "cancel" bind script and the upload log let the kinds that
    // open windows (5, 8, 10) close at once.
    run.setEnv(u"TESSLING_MANAGER_SCRIPT"_s, run.folder().filePath(u"manager.txt"_s));
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"cancel"_s);
    run.setEnv(u"TESSLING_UPLOAD_LOG"_s, run.folder().filePath(u"upload.log"_s));
    const int id = run.storeTask(taskParcel(kind, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 1);
    const QString log = mw.log();
    // " Login " appears in the server log exactly when the kind connects, and version.ini is
    // mentioned, and exists afterwards, exactly when the kind uses the version file.
    QVERIFY2(log.contains(u" Login "_s) == connects, qPrintable(log));
    QVERIFY2(log.contains(u"version.ini"_s) == versionFile, qPrintable(log));
    QCOMPARE(QFileInfo::exists(mw.hostPath(serverFolder + u"version.ini"_s)), versionFile);
}

QTEST_MAIN(TestTesslingStartup)
#include "tst_tessling_startup.moc"
