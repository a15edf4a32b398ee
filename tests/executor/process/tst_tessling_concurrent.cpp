// Several real Tesslings at once in one program folder against the real middleware server: tasks that
// change the same local files must not undo each other's changes.
#include "TesslingHarness.h"
#include "platform/ini/TIniFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Harness;

class TestTesslingConcurrent : public QObject
{
    Q_OBJECT

private slots:
    void concurrentDownloadsKeepEveryVersion();
};

void TestTesslingConcurrent::concurrentDownloadsKeepEveryVersion()
{
    // Eight download tasks of different templates of one company, all started at once, in three rounds:
    // each writes its own key of the company's local version.ini.
    constexpr int Tasks = 8;
    constexpr int Rounds = 3;
    const QString localIni = u"Report/物流/总公司/version.ini"_s;
    const QString serverFolder = u"D:\\Reports\\物流\\总公司\\"_s;

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    mw.setQuiet(true);
    QVERIFY(mw.start());
    run.useServer(&mw);

    for (int round = 1; round <= Rounds; ++round) {
        for (int t = 0; t < Tasks; ++t) {
            const QString name = u"模板%1-标准"_s.arg(t);
            QVERIFY(mw.writeFile(serverFolder + name + u".rmf"_s, templateBytes(name + QString::number(round))));
            QVERIFY(TIniFile(mw.hostPath(serverFolder + u"version.ini"_s))
                        .writeInteger(u"version"_s, name, round * 10 + t));
        }
        std::vector<std::unique_ptr<QProcess>> tesslings;
        for (int t = 0; t < Tasks; ++t) {
            const int id = run.storeTask(taskParcel(4, u"物流"_s, u"总公司"_s, u"模板%1"_s.arg(t), u"标准"_s));
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(run.environment());
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            process->start(run.folder().filePath(u"Tessling"_s), run.taskLine(id));
            QVERIFY(process->waitForStarted(10000));
            tesslings.push_back(std::move(process));
        }
        // The caller window answers their closing messages while they run.
        const QDeadlineTimer deadline(120000);
        const auto running = [&] {
            return std::any_of(
                tesslings.cbegin(), tesslings.cend(), [](const auto& p) { return p->state() != QProcess::NotRunning; });
        };
        while (running() && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        QVERIFY(!running());
        for (const auto& process : tesslings) {
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), round * Tasks);
        for (const Received& close : run.caller().of(WinMsg::WM_PRINTCLOSE)) {
            QCOMPARE(close.wParam, WinMsg::WPARAM(1)); // every download succeeded
        }
        QCOMPARE(run.boxes(), QStringList());

        const TIniFile local(run.folder().filePath(localIni));
        for (int t = 0; t < Tasks; ++t) {
            const QString name = u"模板%1-标准"_s.arg(t);
            QVERIFY2(local.readInteger(u"version"_s, name, -1) == round * 10 + t,
                qPrintable(u"round %1: %2 = %3"_s.arg(round).arg(name).arg(local.readInteger(u"version"_s, name, -1))));
            QFile file(run.folder().filePath(u"Report/物流/总公司/"_s + name + u".rmf"_s));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), templateBytes(name + QString::number(round)));
        }
    }
}

QTEST_MAIN(TestTesslingConcurrent)
#include "tst_tessling_concurrent.moc"
