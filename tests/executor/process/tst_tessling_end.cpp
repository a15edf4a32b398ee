// How Tessling ends and how many copies it prints: a caller's close while the designer holds unsaved edits,
// the end of the desktop session (SIGTERM, SIGHUP) during a preview, and the copies rule on both start paths.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"

#include <QFile>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

const QString TemplatePath = u"Report/物流/总公司/运单-标准.rmf"_s;

TQBParcel task(int kind, int copies = 1)
{
    TQBParcel parcel = taskParcel(kind, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s, copies);
    parcel.putDataSet(u"Dataset1"_s, nameRows({u"张三"_s}));
    return parcel;
}

} // namespace

class TestTesslingEnd : public QObject
{
    Q_OBJECT

private slots:
    void closeDuringDesignerWithUnsavedEdits();
    void sessionEndDuringPreview_data();
    void sessionEndDuringPreview();
    void copiesBound_data();
    void copiesBound();
};

void TestTesslingEnd::closeDuringDesignerWithUnsavedEdits()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    run.folder().writeFile(TemplatePath, templateBytes(u"设计前"_s));
    const QByteArray before = TestUtil::readFile(run.folder().filePath(TemplatePath));
    const QString log = run.folder().filePath(u"design.log"_s);
    run.setEnv(u"TESSLING_PREVIEW_LOG"_s, QString()); // the preview stays open
    run.setEnv(u"TESSLING_DESIGN_EDIT"_s, log);
    const int id = run.storeTask(task(2));
    QVERIFY(run.start(run.taskLine(id)));
    QTRY_VERIFY_WITH_TIMEOUT(TestUtil::readFile(log).contains("edited"), 30000);

    const WinMsg::HWND tessling = WinMsg::findWindow(u"打印助手"_s);
    QVERIFY(tessling != 0);
    // A prompt would hold the send until its (seamed) answer and, answered Yes, save the edit.
    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(20000), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    QCOMPARE(TestUtil::readFile(run.folder().filePath(TemplatePath)), before);
}

void TestTesslingEnd::sessionEndDuringPreview_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestTesslingEnd::sessionEndDuringPreview()
{
    QFETCH(int, signalNumber);
    TesslingCase run;
    QVERIFY(run.isValid());
    run.folder().writeFile(TemplatePath, templateBytes(u"预览"_s));
    run.setEnv(u"TESSLING_PREVIEW_LOG"_s, QString()); // the preview stays open
    const int id = run.storeTask(task(1));
    QVERIFY(run.start(run.taskLine(id)));
    QTRY_VERIFY_WITH_TIMEOUT(WinMsg::findWindow(u"打印助手"_s) != 0, 20000);
    QTest::qWait(500); // let the preview come up; an earlier signal ends the task all the same

    QCOMPARE(::kill(pid_t(run.process().processId()), signalNumber), 0);
    QCOMPARE(run.waitForEnd(20000), 0);
    // As if the main form closed: the caller hears of it, and the window entry is gone.
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(0));
    QCOMPARE(closes.at(0).lParam, WinMsg::LPARAM(0));
    QCOMPARE(WinMsg::findWindow(u"打印助手"_s), WinMsg::HWND(0));
    QCOMPARE(run.boxes(), QStringList());
}

void TestTesslingEnd::copiesBound_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("secondPath"); // the task by copy data instead of the database
    QTest::addColumn<int>("jobs");

    QTest::newRow("150 copies print one") << 150 << false << 1;
    QTest::newRow("100 copies print one") << 100 << false << 1;
    QTest::newRow("negative prints one") << -2 << false << 1;
    QTest::newRow("3 copies print three") << 3 << false << 3;
    QTest::newRow("150 copies by copy data print one") << 150 << true << 1;
}

void TestTesslingEnd::copiesBound()
{
    QFETCH(int, copies);
    QFETCH(bool, secondPath);
    QFETCH(int, jobs);

    TesslingCase run;
    QVERIFY(run.isValid());
    run.folder().writeFile(TemplatePath, templateBytes(u"份数"_s));
    if (!secondPath) {
        const int id = run.storeTask(task(0, copies));
        QCOMPARE(run.run(run.taskLine(id)), 0);
    } else {
        QVERIFY(run.start({WinMsg::handleToString(run.caller().handle()), u"7"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(run.caller().of(WinMsg::WM_TASKSTART).size(), 1, 20000);
        const auto tessling = WinMsg::HWND(run.caller().of(WinMsg::WM_TASKSTART).at(0).wParam);
        TQBParcel parcel = task(0, copies);
        parcel.putInteger(u"DataID"_s, 7);
        const QByteArray text = parcel.toBytes().toHex().toUpper();
        WinMsg::sendCopyData(tessling, run.caller().handle(), quintptr(text.size()), text);
        QCOMPARE(run.waitForEnd(), 0);
    }
    QCOMPARE(run.jobs().size(), jobs);
    QCOMPARE(run.boxes(), QStringList());
}

QTEST_MAIN(TestTesslingEnd)
#include "tst_tessling_end.moc"
