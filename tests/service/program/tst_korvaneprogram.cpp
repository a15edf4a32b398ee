// Korvane as a program: a real Korvane process in a temporary program folder (its own message folder, message-box
// log and XDG_CONFIG_HOME), window messages sent from this process, the real Config.ini, database and
// auto-start entry.
#include "KorvaneHarness.h"
#include "platform/messages/WindowMessages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace Qt::StringLiterals;

namespace
{

// The title that WinMsg::findWindow looks up to reach the running Korvane; the same text names the
// auto-start entry file and its Name line.
const QString kTitle = u"岚禾打印助手"_s;

// Returns the whole file decoded as UTF-8, or an empty string when it cannot be opened, so a
// missing file never matches non-empty expected content.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// Runs @p statements on the SQLite file @p path. @return false on the first failure.
bool execSql(const QString& path, const QStringList& statements)
{
    // A fresh UUID gives each call its own connection name, so repeated calls never collide with a
    // connection already registered under that name.
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& sql : statements) {
            // The && short-circuits, so once the open or a statement fails, the remaining
            // statements are skipped and the result stays false.
            ok = ok && q.exec(sql);
        }
    }
    // This runs only after the inner block has destroyed db and q, because Qt warns when a
    // connection is removed while a QSqlDatabase or QSqlQuery still uses it.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

/// @return true once @p process has ended (waitForFinished alone answers false for one that already ended).
bool ended(QProcess& process, int timeoutMs = 30000)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

// Sends a raw GET /hello and checks only how the reply ends; the closed out-parameter that rawHttp
// takes is not looked at here.
bool helloAnswers(quint16 port)
{
    bool closed = false;
    return rawHttp(port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", &closed).endsWith("hello world");
}

QString stamp(const QDateTime& at)
{
    // Second-resolution text in year-month-day order, the same form written into ErrTime by the
    // purge test.
    return at.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

/// A print request whose data set takes the worker a while to convert.
QByteArray bigPrintRequest()
{
    QByteArray rows;
    for (int i = 0; i < 40000; ++i) {
        // The first row gets no leading comma, so the 40000 objects form a valid JSON list.
        rows += (i ? "," : "") + QByteArray(R"({"no":")") + QByteArray::number(i) + R"(","name":"货物","qty":3})";
    }
    // The rows become the single data set dataset1 of a toPrint request; the closing ] ends that
    // list, and the three braces close datasetList, param and the outer object.
    return R"({"actionType":"toPrint","requestId":"q1","version":"1","param":{"productName":"产品",)"
           R"("companyName":"公司","printType":"出库单","useRange":"A","datasetList":{"dataset1":[)"
        + rows + "]}}}";
}

} // namespace

// Each test starts its own KorvaneInstance, so tests share no Korvane process; the state this
// process carries between tests is the KORVANE_MSG_DIR variable, which cleanup clears.
class TestKorvaneProgram : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void freshStartWithoutConfig();
    void portsThatStayClosed_data();
    void portsThatStayClosed();
    void secondKorvaneEndsSilently();
    void windowMessagesFromAnotherProgram();
    void oldErrorRecordsArePurged();
    void upgradeModuleStartsOnce();
    void upgradeModuleFailures_data();
    void upgradeModuleFailures();
    void quitWhileARequestIsInFlight_data();
    void quitWhileARequestIsInFlight();

private:
    /// Points this process's window messages at @p korvane's message folder.
    static void useMessagesOf(KorvaneInstance& korvane)
    {
        // Overwrites any earlier value, so only the latest Korvane is reachable by window messages
        // until cleanup unsets it.
        qputenv("KORVANE_MSG_DIR", korvane.folder().filePath(u"msg"_s).toUtf8());
    }
    static QString autoStartEntry(KorvaneInstance& korvane)
    {
        // The tests treat this file's existence as the sign that Korvane's first-start creation
        // has finished, since it is written last.
        return korvane.folder().filePath(u"xdg-config/autostart/岚禾打印助手.desktop"_s);
    }
};

void TestKorvaneProgram::cleanup()
{
    // Qt runs this after every test function, so a test that pointed window messages at its own
    // Korvane cannot leave later tests aimed at a folder whose program has ended.
    qunsetenv("KORVANE_MSG_DIR");
}

void TestKorvaneProgram::freshStartWithoutConfig()
{
    // Binds 8889 briefly only to learn whether it is free, then closes it so Korvane can take it;
    // the hello check later runs only when it was free, because another program may hold that
    // port.
    QTcpServer probe;
    const bool defaultPortFree = probe.listen(QHostAddress::LocalHost, 8889);
    probe.close();
    KorvaneInstance::Options options;
    // The harness does not wait for the service here; these tests judge readiness by the
    // auto-start entry instead.
    options.waitForService = false;
    // Removing Config.ini before the start makes Korvane write a default one, which the test then
    // compares.
    options.prepare = [](TestUtil::ProgramFolder& folder) { QFile::remove(folder.filePath(u"Config.ini"_s)); };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));

    // The auto-start entry is the last thing the creation writes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(autoStartEntry(korvane)), 20000);
    // Carriage returns are stripped, so the comparison holds with either line ending; the expected
    // content is the default port 8889 and nothing else.
    QCOMPARE(readFile(korvane.folder().filePath(u"Config.ini"_s)).remove(u'\r'), u"[ParamConfig]\nPort=8889\n"_s);
    const QString entry = readFile(autoStartEntry(korvane));
    // Exec must hold the quoted absolute path of the Korvane binary in the program folder, on a
    // line of its own.
    QVERIFY2(entry.contains(u"\nExec=\""_s + korvane.folder().filePath(u"Korvane"_s) + u"\"\n"_s), qPrintable(entry));
    QVERIFY2(entry.contains(u"\nName=岚禾打印助手\n"_s), qPrintable(entry));
    if (defaultPortFree) {
        QVERIFY(helloAnswers(8889));
    }
    QVERIFY(korvane.messageBoxes().isEmpty());
}

void TestKorvaneProgram::portsThatStayClosed_data()
{
    QTest::addColumn<QByteArray>("portValue"); // "BUSY": a port this test holds, written in hex
    QTest::addColumn<QString>("portLineAfter"); // "BUSY": that port in decimal (saved)

    // 0 and 70000 lie outside the usable TCP range 1..65535, and the Port line must stay exactly
    // as written; a valid but busy port written in hex comes back rewritten in decimal.
    QTest::newRow("port 0: nothing saved") << QByteArray("0") << u"Port=0\r\n"_s;
    QTest::newRow("port 70000: nothing saved") << QByteArray("70000") << u"Port=70000\r\n"_s;
    QTest::newRow("port in use: saved") << QByteArray("BUSY") << u"Port=BUSY\r\n"_s;
}

void TestKorvaneProgram::portsThatStayClosed()
{
    QFETCH(QByteArray, portValue);
    QFETCH(QString, portLineAfter);
    QTcpServer holder;
    if (portValue == "BUSY") {
        // Port 0 asks the system for any free port, which this holder then keeps busy for the
        // whole test.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // For example, port 40000 is written as 0x9c40.
        portValue = "0x" + QByteArray::number(holder.serverPort(), 16);
        // The expected line gets the same port in decimal, for example Port=40000.
        portLineAfter.replace(u"BUSY"_s, QString::number(holder.serverPort()));
    }
    KorvaneInstance::Options options;
    options.waitForService = false;
    options.prepare = [portValue](TestUtil::ProgramFolder& folder) {
        // Written with \r\n endings, and the later comparison keeps the carriage returns, so an
        // unchanged file must match byte for byte.
        folder.writeFile(u"Config.ini"_s, "[ParamConfig]\r\nPort=" + portValue + "\r\n");
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(autoStartEntry(korvane)), 20000);
    QCOMPARE(readFile(korvane.folder().filePath(u"Config.ini"_s)), u"[ParamConfig]\r\n"_s + portLineAfter);
    // Korvane goes on without its port.
    useMessagesOf(korvane);
    // wParam 1 gets the same answer 2 that a Korvane with a working port gives, so the window and
    // its message handling run on even though no port was opened.
    QCOMPARE(WinMsg::sendMessage(WinMsg::findWindow(kTitle), WinMsg::WM_QXPRINT, 1, 0), WinMsg::LRESULT(2));
    QCOMPARE(korvane.process().state(), QProcess::Running);
}

void TestKorvaneProgram::secondKorvaneEndsSilently()
{
    KorvaneInstance first;
    QString error;
    QVERIFY2(first.start(&error), qPrintable(error));
    // Waiting for the single upgrade call marks the first Korvane as fully started before the
    // second copy is launched.
    QTRY_COMPARE_WITH_TIMEOUT(first.upgradeCalls().size(), 1, 20000);

    QProcess second;
    // The second copy gets the same environment and working folder, so it sees the same program
    // folder, message folder and settings as the first.
    second.setProcessEnvironment(first.process().processEnvironment());
    second.setWorkingDirectory(first.folder().path());
    second.start(first.folder().filePath(u"Korvane"_s), {});
    // ended() is used because the second copy may already have exited by the time this check runs.
    QVERIFY(ended(second, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QVERIFY(first.messageBoxes().isEmpty());
    // Still one upgrade call: neither the second copy nor its visit made the first Korvane start
    // another.
    QCOMPARE(first.upgradeCalls().size(), 1);
    QVERIFY(first.errRecordsBesidesServerDown().isEmpty());
    ServiceClient client;
    QVERIFY(client.open(first.url()));
    const QByteArray request = "{\"actionType\":\"getBatchInterval\",\"requestId\":\"b\",\"version\":\"1\"}";
    // The first Korvane's service still answers a getBatchInterval request with true after the
    // second start.
    QVERIFY(client.request(request).contains("true"));
}

void TestKorvaneProgram::windowMessagesFromAnotherProgram()
{
    KorvaneInstance korvane;
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    useMessagesOf(korvane);
    const WinMsg::HWND hwnd = WinMsg::findWindow(kTitle);
    QVERIFY(hwnd != 0);
    // Each pair is a wParam and the answer expected for it; 5 is left out because it ends Korvane,
    // and is sent last.
    const QList<QPair<int, int>> answers {{1, 2}, {2, 0}, {3, 0}, {4, 0}, {6, 0}, {99, 0}};
    for (const auto& [wParam, answer] : answers) {
        QCOMPARE(WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, WinMsg::WPARAM(wParam), 0), WinMsg::LRESULT(answer));
    }
    QVERIFY(helloAnswers(korvane.port()));

    // wParam 5 answers 0 and makes Korvane exit normally; afterwards findWindow must return 0, so
    // no window entry is left.
    QCOMPARE(WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, 5, 0), WinMsg::LRESULT(0));
    QVERIFY(ended(korvane.process(), 20000));
    QCOMPARE(korvane.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvane.process().exitCode(), 0);
    QCOMPARE(WinMsg::findWindow(kTitle), WinMsg::HWND(0));
    QVERIFY(korvane.messageBoxes().isEmpty());
}

void TestKorvaneProgram::oldErrorRecordsArePurged()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    KorvaneInstance::Options options;
    options.prepare = [&](TestUtil::ProgramFolder& folder) {
        // Only ErrInfo and ErrTime vary; the time is pasted into the SQL as it stands, so it is
        // either a quoted stamp or the bare NULL.
        const auto row = [](const QString& info, const QString& time) -> QString {
            return u"INSERT INTO ErrRecord (ProductName, TotalCompany, Operator, ErrType, ErrInfo, ErrTime) "
                   "VALUES ('', '', '', 't', '"_s
                + info + u"', "_s + time + u")"_s;
        };
        const auto at = [](const QDate& day, const QTime& time) -> QString {
            return u"'"_s + stamp(QDateTime(day, time)) + u"'"_s;
        };
        // The rows go in before Korvane starts, so its start-up purge decides what is left: 31
        // days back at 23:59:59 must go, while 30 days back at 00:00:00 stays.
        QVERIFY(execSql(folder.filePath(u"Korvane.db"_s),
            {row(u"31 days, late in the day"_s, at(today.addDays(-31), QTime(23, 59, 59))),
                row(u"30 days, early in the day"_s, at(today.addDays(-30), QTime(0, 0, 0))),
                row(u"a year ago"_s, at(today.addDays(-400), QTime(12, 0))),
                row(u"no time"_s, u"NULL"_s),
                row(u"today"_s, at(today, QTime(0, 0, 1)))}));
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    QStringList left;
    for (const QStringList& row : korvane.errRecordsBesidesServerDown()) {
        // Index 4 is ErrInfo, as the rows come back in the INSERT's column order, ProductName
        // through ErrInfo.
        left << row[4];
    }
    // A NULL ErrTime survives the purge, and the survivors are expected in insertion order.
    QCOMPARE(left, (QStringList {u"30 days, early in the day"_s, u"no time"_s, u"today"_s}));
}

void TestKorvaneProgram::upgradeModuleStartsOnce()
{
    KorvaneInstance korvane;
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(korvane.upgradeCalls().size(), 1, 20000);
    useMessagesOf(korvane);
    const WinMsg::HWND hwnd = WinMsg::findWindow(kTitle);
    // The call text starts with the handle of Korvane's own window, found through the message
    // folder, followed by fixed arguments.
    QCOMPARE(korvane.upgradeCalls().first(), WinMsg::handleToString(hwnd) + u" UpgradeInfo Korvane Korvane"_s);
    QTest::qWait(2500); // two more timer periods
    // Still one call after the wait: the periodic timer does not launch the module a second time.
    QCOMPARE(korvane.upgradeCalls().size(), 1);
    QVERIFY(korvane.messageBoxes().isEmpty());
    QVERIFY(korvane.errRecordsBesidesServerDown().isEmpty());
}

void TestKorvaneProgram::upgradeModuleFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing") << u"missing"_s << u"找不到升级模块，请联系系统管理人员解决！"_s;
    QTest::newRow("a folder of that name") << u"folder"_s << u"找不到升级模块，请联系系统管理人员解决！"_s;
    QTest::newRow("not executable") << u"not executable"_s << u"调用升级模块时返回值异常，请联系系统管理人员解决！"_s;
}

void TestKorvaneProgram::upgradeModuleFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    KorvaneInstance::Options options;
    // installUpgrade is set only for not executable, the one case in which prepare changes an
    // existing Vantrel file; for missing, prepare does nothing, and for folder a directory takes
    // the path.
    options.installUpgrade = setup == u"not executable"_s;
    options.prepare = [setup](TestUtil::ProgramFolder& folder) {
        const QString path = folder.filePath(u"Vantrel"_s);
        if (setup == u"folder"_s) {
            QDir().mkpath(path);
        } else if (setup == u"not executable"_s) {
            // Read and write for the owner only: the file is there but cannot be run, which leads
            // to the second message text rather than the not-found one.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    // Exactly one message box is expected; its JSON must start with kind 1, the caption and the
    // text, and anything after the text is not checked.
    QTRY_COMPARE_WITH_TIMEOUT(korvane.messageBoxes().size(), 1, 20000);
    const QByteArray box = korvane.messageBoxes().first();
    const QByteArray expected = "{\"kind\":1,\"caption\":\"系统提示\",\"text\":\"" + text.toUtf8() + '"';
    QVERIFY2(box.startsWith(expected), box.constData());
    // The same text is stored as one error record with the fixed upgrade ErrType and three empty
    // leading columns.
    QCOMPARE(korvane.errRecordsBesidesServerDown(),
        (QList<QStringList> {{QString(), QString(), QString(), u"升级"_s, text}}));
    // Korvane goes on normally.
    QVERIFY(helloAnswers(korvane.port()));
}

void TestKorvaneProgram::quitWhileARequestIsInFlight_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("WM_QXPRINT 5") << u"message"_s;
    QTest::newRow("SIGTERM") << u"term"_s;
    QTest::newRow("SIGINT (Ctrl-C)") << u"int"_s;
    QTest::newRow("SIGHUP (the terminal closed)") << u"hup"_s;
}

void TestKorvaneProgram::quitWhileARequestIsInFlight()
{
    QFETCH(QString, how);
    KorvaneInstance korvane;
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    useMessagesOf(korvane);
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));
    // The reply is never read: the quit comes while the request is still being worked on.
    client.send(bigPrintRequest());
    // Let the request reach Korvane, so that a worker is still converting it when the quit comes.
    while (client.socket().bytesToWrite() > 0 && client.isConnected()) {
        client.socket().flush();
        QTest::qWait(5);
    }
    QTest::qWait(50);
    if (how == u"message"_s) {
        QCOMPARE(WinMsg::sendMessage(WinMsg::findWindow(kTitle), WinMsg::WM_QXPRINT, 5, 0), WinMsg::LRESULT(0));
    } else {
        // Any value of how other than message, term and hup sends SIGINT.
        const int signal = how == u"term"_s ? SIGTERM : how == u"hup"_s ? SIGHUP : SIGINT;
        ::kill(pid_t(korvane.process().processId()), signal);
    }
    // Korvane's output is printed on failure, to show how far its shutdown got.
    QVERIFY2(ended(korvane.process(), 30000), qPrintable(korvane.output()));
    QCOMPARE(korvane.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvane.process().exitCode(), 0);
    // Whatever the worker had reached: a stored task has its Tessling, and nothing else was left behind.
    QCOMPARE(korvane.tesslingCalls().size(), korvane.printRows().size());
    QVERIFY(korvane.messageBoxes().isEmpty());
    QCOMPARE(WinMsg::findWindow(kTitle), WinMsg::HWND(0)); // its window entry went with it
}

QTEST_MAIN(TestKorvaneProgram)
#include "tst_korvaneprogram.moc"
