// The tray window and the main form's creation steps, driven offscreen in this process with a real program
// folder (database, Config.ini), a real service port, a real auto-start entry, and WM_QXPRINT sent from another
// process.
#include "platform/core/AppPaths.h"
#include "platform/ui/MessageBox.h"
#include "service/app/KorvaneMain.h"
#include "service/app/TSysManage.h"
#include "service/sys/AutoStart.h"
#include "service/transport/TWebSocketServer.h"
#include "service/ui/ButtonPictures.h"
#include "service/ui/TFrmKorvane.h"
#include "service/ui/TPictureButton.h"
#include "util/FreePort.h"
#include "util/TestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <memory>

using namespace Qt::StringLiterals;
using ButtonPictures::State;
using TestUtil::freePort;

namespace
{

// The status-line text expected whenever the port is outside 1-65535 or the box is empty. The rows
// for 0, 70000, 100000, an empty box, "-5" and 65536 all expect it.
const QString kRangeText = u"请输入正确的端口号，范围（1-65535）"_s;

// One message box that the hook installed in init caught: its MsgBox kind (for example KindError)
// and its text. Tests count these to prove that a box appeared, or that none did.
struct Box {
    int kind;
    QString text;
};

// Reads the WindowText role of the widget's own palette. The link-hover, service-state and layout
// checks compare it with exact colours.
QColor textColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

} // namespace

// Every test slot gets a fresh program folder and environment from init. It then builds the
// modules and the form through create() and tears them down in cleanup. The members below carry
// that state from one step to the next within a single test function or data row.
class TestFrmKorvane : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before every test function and before every data row.
    void init();
    // QtTest runs this after every test function and row, even when a check failed part-way.
    void cleanup();

    // creation steps
    void creationOpensTheConfiguredPort();
    void creationPortProblems_data();
    void creationPortProblems();
    void unopenableDatabaseSkipsTheRest();
    void portBoxShowsTheConfiguredPortAfterAFailedStart();
    void otherPortFailureSkipsTheRest();
    void autoStartEntry_data();
    void autoStartEntry();
    void autoStartWriteFailure();
    void autoStartExecQuoting_data();
    void autoStartExecQuoting();
    void autoStartEntryLaunchesThroughGLib_data();
    void autoStartEntryLaunchesThroughGLib();
    void upgradeStartsInAFolderWithBlanks();

    // port box and apply button
    void portBoxTyping_data();
    void portBoxTyping();
    void inputMethodText_data();
    void inputMethodText();
    void pastingIsLimitedToo();
    void enteringThePortBoxDropsTheSelection();
    void applyPort_data();
    void applyPort();

    // picture buttons, labels, status bar
    void pictureButtons_data();
    void pictureButtons();
    void closeAndEscOnlyHide();
    void titleBarDragsTheWindow();
    void linkLabels();
    void otherButtonsDoNotClick_data();
    void otherButtonsDoNotClick();
    void windowLayout_data();
    void windowLayout();
    void serviceStateDisplay_data();
    void serviceStateDisplay();
    void portBoxStaysLightOnADarkTheme();

    // tray menu, window messages, quit
    void trayMenu();
    void boxesDoNotBlockTheTray();
    void windowMessages_data();
    void windowMessages();
    void quitEndsTheMessageLoop_data();
    void quitEndsTheMessageLoop();
    void noUpgradeStartAfterQuit();
    void modulesAndFormEndInEitherOrder_data();
    void modulesAndFormEndInEitherOrder();

private:
    /// Creates the modules and the main form over the current program folder.
    void create();
    // Returns Config.ini as text, or a null string when the file cannot be opened. A contains()
    // check on a missing file is therefore false, not a failure.
    QString config() const;
    // Looks the widget up by objectName anywhere under the form. qFatal ends the whole process, so
    // a renamed widget stops every test at once instead of dereferencing null.
    template <typename T> T* child(const QString& name) const
    {
        T* widget = m_form->findChild<T*>(name);
        if (!widget) {
            qFatal("no child %s", qPrintable(name));
        }
        return widget;
    }
    // Text of the status bar's message line, the label that ShowMsg fills.
    QString message() const
    {
        return child<QLabel>(u"rpnMsg"_s)->text();
    }
    // Text of the service-state panel. It is the open-state text when the server is active and the
    // closed-state text otherwise, as serviceStateDisplay checks.
    QString state() const
    {
        return child<QLabel>(u"rpnServiceStatus"_s)->text();
    }

    // Owns the temporary program folder that holds Korvane.db, Config.ini, msg, xdg and open.log.
    // cleanup resets it last, after the program folder setting has been cleared.
    std::unique_ptr<TestUtil::ProgramFolder> m_folder;
    // The form is built over *m_sys by reference. cleanup destroys m_sys before m_form, and
    // modulesAndFormEndInEitherOrder checks both that order and the reverse.
    std::unique_ptr<TSysManage> m_sys;
    std::unique_ptr<TFrmKorvane> m_form;
    // Every box shown through the hook since init, in order.
    QList<Box> m_boxes;
    // The free port that init writes into Config.ini, so it is the port the creation steps should
    // open.
    quint16 m_port = 0;
};

void TestFrmKorvane::init()
{
    // As in the program: closing the window must not be what ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // A new folder for every test, so no file written by one test reaches the next.
    m_folder = std::make_unique<TestUtil::ProgramFolder>();
    QVERIFY(m_folder->isValid());
    // The database is installed first. Tests that need an unopenable database overwrite Korvane.db
    // afterwards, before calling create().
    QVERIFY(m_folder->installDatabase());
    // The program then finds its database, Config.ini and upgrade program in the temporary folder
    // instead of beside the test binary.
    AppPaths::setProgramDirForTesting(m_folder->path());
    // Message folder for WM_QXPRINT, shared with qxsend through the inherited environment.
    qputenv("KORVANE_MSG_DIR", m_folder->filePath(u"msg"_s).toUtf8());
    // Moves the autostart entry into the folder, giving xdg/autostart/<title>.desktop as
    // autoStartEntry checks.
    qputenv("XDG_CONFIG_HOME", m_folder->filePath(u"xdg"_s).toUtf8());
    // Opening a web address is recorded in this file, which linkLabels reads back and
    // otherButtonsDoNotClick expects to be absent.
    qputenv("KORVANE_OPEN_LOG", m_folder->filePath(u"open.log"_s).toUtf8());
    // Only the loopback interface is listened on. otherPortFailureSkipsTheRest overrides this
    // before create().
    qputenv("KORVANE_LISTEN_ADDRESS", "127.0.0.1");
    // A free port with nothing listening, so the middleware connection cannot succeed.
    // autoStartWriteFailure filters out the error record this produces.
    qputenv("KORVANE_MW_PORT", QByteArray::number(freePort()));
    // Cleared before the hook goes in. The hook answers every box with its kind's default button,
    // so no box waits for a user.
    m_boxes.clear();
    MessageBoxHook::install([this](int kind, const QString&, const QString& text) {
        m_boxes.append({kind, text});
        return MsgBox::defaultButton(kind);
    });
    m_port = freePort();
    // Written with CR LF line ends. applyPort looks for "Port=N\r\n" as a whole line.
    QVERIFY(m_folder->writeFile(u"Config.ini"_s, "[ParamConfig]\r\nPort=" + QByteArray::number(m_port) + "\r\n"));
}

void TestFrmKorvane::cleanup()
{
    // As at the end of the run: the modules first, then the main form.
    m_sys.reset();
    m_form.reset();
    // Removing the hook means a later box with no test of its own would show for real.
    MessageBoxHook::clear();
    // Cleared before the folder is deleted, so no path still points into a removed folder.
    AppPaths::setProgramDirForTesting({});
    m_folder.reset();
}

// Constructing the form runs all the creation steps: port, autostart entry, version label and
// upgrade timer. Any file or environment change a test needs must therefore come before this call.
void TestFrmKorvane::create()
{
    m_sys = std::make_unique<TSysManage>();
    m_form = std::make_unique<TFrmKorvane>(*m_sys);
}

QString TestFrmKorvane::config() const
{
    QFile file(m_folder->filePath(u"Config.ini"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// With a valid configured port, creation opens it, shows it in the state panel and the port box,
// leaves the message line empty and keeps the window hidden, all without a box.
void TestFrmKorvane::creationOpensTheConfiguredPort()
{
    create();
    QVERIFY(m_sys->server().isActive());
    QCOMPARE(m_sys->server().port(), int(m_port));
    QCOMPARE(state(), u"开启"_s);
    QCOMPARE(child<QLabel>(u"rpnPort"_s)->text(), QString::number(m_port));
    QCOMPARE(child<QLineEdit>(u"redtPort"_s)->text(), QString::number(m_port));
    QCOMPARE(message(), QString());
    QCOMPARE(child<QLabel>(u"lblVersion"_s)->text(), u"版本号：1.0.0.19"_s);
    QVERIFY(m_form->isHidden());
    QVERIFY(m_boxes.isEmpty());

    // The README's picture of the window comes from here.
    if (!qEnvironmentVariableIsEmpty("KORVANE_WINDOW_SCREENSHOT")) {
        // The window is shown and grabbed only when the variable names an output image. It is
        // hidden again afterwards so the hidden state holds for the rest of the run.
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QVERIFY(m_form->grab().save(qEnvironmentVariable("KORVANE_WINDOW_SCREENSHOT")));
        m_form->hide();
    }
}

// Each row writes a different Port= value before creation and checks what the status line, the
// state and Config.ini show afterwards.
void TestFrmKorvane::creationPortProblems_data()
{
    QTest::addColumn<QByteArray>("portValue"); // "BUSY" stands for a port another socket holds, in hex
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<QString>("expectedPortLine"); // after the start; "BUSY" the busy port in decimal

    // Out of range: the range message appears, the service stays closed and the line written stays
    // as it is, because nothing is saved.
    QTest::newRow("port 0: closed, nothing saved") << QByteArray("0") << kRangeText << u"Port=0"_s;
    QTest::newRow("port 70000: closed, nothing saved") << QByteArray("70000") << kRangeText << u"Port=70000"_s;
    // Six digits: shown whole, not cut to the five-digit port 10000.
    QTest::newRow("port 100000: closed, nothing saved") << QByteArray("100000") << kRangeText << u"Port=100000"_s;
    // A port held by another socket gets the in-use message. The port is still saved, so the hex
    // value written comes back in decimal.
    QTest::newRow("port in use: shown and saved all the same")
        << QByteArray("BUSY") << u"端口被占用！"_s << u"Port=BUSY"_s;
}

void TestFrmKorvane::creationPortProblems()
{
    QFETCH(QByteArray, portValue);
    QFETCH(QString, expectedMessage);
    QFETCH(QString, expectedPortLine);
    // Listening on port 0 lets the system pick a free port, which this socket then holds until the
    // test ends. In the other rows it never listens.
    QTcpServer holder;
    if (portValue == "BUSY") {
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // Written in hex, so that a saved port (always decimal) shows in the file.
        portValue = "0x" + QByteArray::number(holder.serverPort(), 16);
        // For example, holding port 40000 writes "Port=0x9c40" and expects "Port=40000" once the
        // start has saved it.
        expectedPortLine.replace(u"BUSY"_s, QString::number(holder.serverPort()));
    }
    // Replaces the Config.ini that init wrote.
    QVERIFY(m_folder->writeFile(u"Config.ini"_s, "[ParamConfig]\r\nPort=" + portValue + "\r\n"));
    create();
    QCOMPARE(message(), expectedMessage);
    // The tooltip repeats the message, so a text too long for the line can still be read.
    QCOMPARE(child<QLabel>(u"rpnMsg"_s)->toolTip(), expectedMessage);
    QCOMPARE(state(), u"关闭"_s);
    // The open-port panel stays empty whenever the service is closed.
    QCOMPARE(child<QLabel>(u"rpnPort"_s)->text(), QString());
    QVERIFY(!m_sys->server().isActive());
    // On failure, the file's whole text is printed.
    QVERIFY2(config().contains(expectedPortLine), qPrintable(config()));
    // The later steps still ran.
    QCOMPARE(child<QLabel>(u"lblVersion"_s)->text(), u"版本号：1.0.0.19"_s);
    // A port problem does not stop creation: the autostart entry is still written.
    QVERIFY(QFile::exists(AutoStart::entryPath(TSysManage::Title())));
}

void TestFrmKorvane::unopenableDatabaseSkipsTheRest()
{
    // 4096 bytes of 'x' in place of the database, which SQLite cannot open as one.
    QVERIFY(m_folder->writeFile(u"Korvane.db"_s, QByteArray(4096, 'x')));
    create();
    // Exactly one error box, naming the database file. Creation then stops: the service stays
    // closed, no version is shown, no autostart entry is written and Config.ini keeps init's port.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgBox::KindError);
    QVERIFY2(m_boxes[0].text.contains(u"Korvane.db"_s), qPrintable(m_boxes[0].text));
    QVERIFY(!m_sys->server().isActive());
    QCOMPARE(state(), u"关闭"_s);
    QCOMPARE(child<QLabel>(u"lblVersion"_s)->text(), QString());
    QVERIFY(!QFile::exists(AutoStart::entryPath(TSysManage::Title())));
    QVERIFY(config().contains(u"Port="_s + QString::number(m_port)));
}

// Even when creation stopped at the database, the port box already holds the configured port, so
// applying it reopens that port.
void TestFrmKorvane::portBoxShowsTheConfiguredPortAfterAFailedStart()
{
    // The service stays closed after the failed start, but "应用" then opens the user's port, not 8889.
    QVERIFY(m_folder->writeFile(u"Korvane.db"_s, QByteArray(4096, 'x')));
    create();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(!m_sys->server().isActive());
    QCOMPARE(child<QLineEdit>(u"redtPort"_s)->text(), QString::number(m_port));
    // Emits the apply frame's clicked signal by name, with no mouse, as the picture's click would.
    QMetaObject::invokeMethod(child<TPictureButton>(u"rpnSave"_s), "clicked");
    QVERIFY(m_sys->server().isActive());
    QCOMPARE(m_sys->server().port(), int(m_port));
    QCOMPARE(state(), u"开启"_s);
    QVERIFY2(config().contains(u"Port="_s + QString::number(m_port)), qPrintable(config()));
    // The default port must appear neither in the file nor as a saved value.
    QVERIFY(!config().contains(u"8889"_s));
}

void TestFrmKorvane::otherPortFailureSkipsTheRest()
{
    // An address of no interface here: neither "in use" nor "refused", so the error box reports it.
    qputenv("KORVANE_LISTEN_ADDRESS", "192.0.2.1");
    // In hex, so that a save (always decimal) would show.
    const QByteArray written = "[ParamConfig]\r\nPort=0x" + QByteArray::number(m_port, 16) + "\r\n";
    QVERIFY(m_folder->writeFile(u"Config.ini"_s, written));
    create();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgBox::KindError);
    // This failure goes to an error box, not to the message line that the in-use and range cases
    // use.
    QCOMPARE(message(), QString());
    QCOMPARE(state(), u"关闭"_s);
    QCOMPARE(config(), QString::fromUtf8(written)); // not saved
    QCOMPARE(child<QLabel>(u"lblVersion"_s)->text(), QString());
    QVERIFY(!QFile::exists(AutoStart::entryPath(TSysManage::Title())));
    // The upgrade timer is still running even though the steps after the port were skipped.
    QVERIFY(child<QTimer>(u"tmrUpgrade"_s)->isActive());
}

// Rows describe an entry present before creation and whether creation leaves it byte for byte or
// rewrites it. Only an entry whose [Desktop Entry] group holds exactly execValue's Exec and a
// TryExec is kept.
void TestFrmKorvane::autoStartEntry_data()
{
    const QString exec = AutoStart::execValue(QCoreApplication::applicationFilePath());
    const QString path = QCoreApplication::applicationFilePath();
    QTest::addColumn<QString>("existing"); // null: no entry
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("offLine"); // the user's switch that a rewritten entry still holds; empty: on

    QTest::newRow("missing: written") << QString() << false << QString();
    // The form this program itself writes, plus a comment line of the user's own, which must
    // survive unchanged.
    QTest::newRow("the quoted path: kept")
        << u"[Desktop Entry]\nType=Application\nExec="_s + exec + u"\nTryExec="_s + path + u"\nComment=mine\n"_s << true
        << QString();
    // Written before entries named their program in TryExec: it would start a removed program at every log-in.
    QTest::newRow("the quoted path without TryExec: rewritten")
        << u"[Desktop Entry]\nType=Application\nExec="_s + exec + u"\n"_s << false << QString();
    // The same path without quotes does not count as a match.
    QTest::newRow("the path without quotes: rewritten")
        << u"[Desktop Entry]\nType=Application\nExec="_s + path + u"\n"_s << false << QString();
    // The comparison is case-sensitive: the upper-cased path is rewritten.
    QTest::newRow("the path in other letter case: rewritten")
        << u"[Desktop Entry]\nType=Application\nExec="_s + exec.toUpper() + u"\n"_s << false << QString();
    // An Exec line in a group other than [Desktop Entry] is ignored, so the entry counts as
    // missing its Exec.
    QTest::newRow("the path in another group: rewritten")
        << u"[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec="_s + exec + u"\n"_s << false << QString();
    // Desktops switch an entry off with either key: it stays off.
    QTest::newRow("an entry the user hid: kept")
        << u"[Desktop Entry]\nType=Application\nExec="_s + exec + u"\nTryExec="_s + path + u"\nHidden=true\n"_s << true
        << QString();
    // The rewrite replaces the old path but carries the user's Hidden=true over.
    QTest::newRow("a hidden entry of a moved program: new path, still hidden")
        << u"[Desktop Entry]\nType=Application\nExec=\"/old/Korvane\"\nHidden=true\n"_s << false << u"Hidden=true"_s;
    // The GNOME switch is carried over in the same way, as false.
    QTest::newRow("an entry switched off for GNOME, moved program: new path, still off")
        << u"[Desktop Entry]\nType=Application\nExec=\"/old/Korvane\"\nX-GNOME-Autostart-enabled=false\n"_s << false
        << u"X-GNOME-Autostart-enabled=false"_s;
}

// Plants the row's entry, runs creation, then reads the entry back and checks whether it was kept
// or how it was rewritten.
void TestFrmKorvane::autoStartEntry()
{
    QFETCH(QString, existing);
    QFETCH(bool, kept);
    QFETCH(QString, offLine);
    const QString entry = AutoStart::entryPath(TSysManage::Title());
    // The entry lives under XDG_CONFIG_HOME/autostart and is named after TSysManage::Title().
    QCOMPARE(entry, m_folder->filePath(u"xdg/autostart/岚禾打印助手.desktop"_s));
    // A null string means no file is planted; an empty one would plant an empty file.
    if (!existing.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing.toUtf8());
    }
    create();
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString now = QString::fromUtf8(file.readAll());
    if (kept) {
        // A kept entry must be identical to the planted text, comment lines and all.
        QCOMPARE(now, existing);
    } else {
        // A rewritten entry has Exec holding the quoted path and TryExec holding the bare path,
        // each as a whole line.
        QVERIFY2(now.contains(u"\nExec=\""_s + QCoreApplication::applicationFilePath() + u"\"\n"_s), qPrintable(now));
        QVERIFY2(now.contains(u"\nTryExec="_s + QCoreApplication::applicationFilePath() + u"\n"_s), qPrintable(now));
        // With no user switch to carry over, the entry is written switched on: no Hidden key, and
        // the GNOME key set to true.
        if (offLine.isEmpty()) {
            QVERIFY(!now.contains(u"Hidden"_s));
            QVERIFY(now.contains(u"\nX-GNOME-Autostart-enabled=true\n"_s));
        } else {
            QVERIFY2(now.contains(u'\n' + offLine + u'\n'), qPrintable(now));
        }
    }
    // IsAutoRun is true in every row, including the entries left hidden or switched off.
    QVERIFY(m_sys->IsAutoRun());
    QVERIFY(m_boxes.isEmpty());
}

void TestFrmKorvane::autoStartWriteFailure()
{
    // XDG_CONFIG_HOME names a file: the autostart folder cannot be made.
    QVERIFY(m_folder->writeFile(u"xdg"_s, "not a folder"));
    create();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgBox::KindError);
    QVERIFY(m_sys->server().isActive()); // the port was opened before
    QCOMPARE(child<QLabel>(u"lblVersion"_s)->text(), QString()); // the step after was skipped

    // A connection name of its own, so addDatabase replaces no connection already open under the
    // default or another name.
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(m_folder->filePath(u"Korvane.db"_s));
        QVERIFY(db.open());
        // Besides the record of the middleware server that is down here.
        QSqlQuery q(u"SELECT ProductName, TotalCompany, Operator, ErrType, ErrInfo FROM ErrRecord "
                    "WHERE ErrType <> '中间件连接'"_s,
            db);
        QVERIFY(q.next());
        // The failure record's ProductName column is empty.
        QCOMPARE(q.value(0).toString(), QString());
        QCOMPARE(q.value(3).toString(), u"自启动"_s);
        // ErrInfo is a fixed prefix followed by exactly the text the box showed.
        QVERIFY2(q.value(4).toString().startsWith(u"设置自动启动时报错："_s), qPrintable(q.value(4).toString()));
        QVERIFY(q.value(4).toString().endsWith(m_boxes[0].text));
        // Exactly one record apart from the middleware ones.
        QVERIFY(!q.next());
    }
    QSqlDatabase::removeDatabase(connection);
}

// In the file, the value is double-quoted. A quote, dollar or backquote gets two backslashes and a
// backslash becomes four, because the desktop entry format unescapes once as a string and once
// more inside the quoted argument. A percent sign is doubled, and that path starts through env.
void TestFrmKorvane::autoStartExecQuoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain path") << u"/opt/k/Korvane"_s << uR"("/opt/k/Korvane")"_s;
    QTest::newRow("blanks stay inside the quotes") << u"/opt/my app/Korvane"_s << uR"("/opt/my app/Korvane")"_s;
    QTest::newRow("quote, dollar, backquote escaped") << u"/o/a\"$`/K"_s << uR"("/o/a\\"\\$\\`/K")"_s;
    QTest::newRow("backslash escaped twice") << u"/o/a\\b/K"_s << uR"("/o/a\\\\b/K")"_s;
    QTest::newRow("percent doubled, started through env") << u"/o/100%/K"_s << uR"(env "/o/100%%/K")"_s;
}

// Checks execValue alone; no entry file is written.
void TestFrmKorvane::autoStartExecQuoting()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(AutoStart::execValue(program), exec);
}

// Folder names full of the characters that the quoting rules above treat specially, plus a blank
// and non-ASCII text.
void TestFrmKorvane::autoStartEntryLaunchesThroughGLib_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("blanks") << u"my programs"_s;
    QTest::newRow("dollar, percent, quote, backslash, backquote") << uR"(a$b%c"d\e`f g)"_s;
    QTest::newRow("Chinese") << u"岚禾 打印"_s;
}

void TestFrmKorvane::autoStartEntryLaunchesThroughGLib()
{
    // GLib reads and starts the entry as a GLib-based desktop does at log-in.
    QFETCH(QString, folder);
    // The fake program sits in that folder under the program folder, so blanks and special
    // characters are part of its path.
    const QString dir = m_folder->filePath(folder);
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + u"/Korvane"_s;
    const QString marker = m_folder->filePath(u"started"_s);
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its own $0, the path it was started by, into the marker. Comparing that
    // with the program path proves Exec was unquoted back to exactly that path.
    script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QString error;
    // Writes the entry directly, without creating the form. The error text is printed if the write
    // fails.
    QVERIFY2(AutoStart::writeEntry(TSysManage::Title(), program, &error), qPrintable(error));
    QProcess gio;
    // GLib's gio reads and starts the entry itself, so its quoting rules are the ones tested.
    gio.start(u"gio"_s, {u"launch"_s, AutoStart::entryPath(TSysManage::Title())});
    QVERIFY2(gio.waitForFinished(10000), "gio missing: install libglib2.0-bin");
    QVERIFY2(gio.exitCode() == 0, gio.readAllStandardError().constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000); // a process start, slow on a busy machine
    QFile started(marker);
    QVERIFY(started.open(QIODevice::ReadOnly));
    // The path the script saw must equal the program path character for character.
    QCOMPARE(QString::fromUtf8(started.readAll()), program);

    // Once the program is removed (apt-get remove), the entry that stays in the user's folder starts nothing.
    QVERIFY(QFile::remove(program));
    QVERIFY(QFile::remove(marker));
    gio.start(u"gio"_s, {u"launch"_s, AutoStart::entryPath(TSysManage::Title())});
    QVERIFY(gio.waitForFinished(10000));
    // With the program gone, the launch fails and nothing runs, so no marker appears.
    QVERIFY(gio.exitCode() != 0);
    QVERIFY(!QFile::exists(marker));
}

// The upgrade program is started from a folder whose path holds a blank and Chinese text, and its
// arguments must still arrive as separate words.
void TestFrmKorvane::upgradeStartsInAFolderWithBlanks()
{
    create();
    // Stopped so that the timer cannot start an upgrade of its own alongside the direct call.
    child<QTimer>(u"tmrUpgrade"_s)->stop();
    // The stub records its arguments beside itself, in vantrel-calls.txt.
    const QString folder = m_folder->filePath(u"Program Files/岚禾 打印"_s);
    QVERIFY(QDir().mkpath(folder));
    // The stub is copied in under the upgrade program's name and made executable.
    QVERIFY(QFile::copy(QStringLiteral(KORVANE_TEST_BIN_DIR "/tessling_stub"), folder + u"/Vantrel"_s));
    QVERIFY(QFile::setPermissions(folder + u"/Vantrel"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The program folder is switched after creation, so only StartUpgrade looks in the new folder.
    AppPaths::setProgramDirForTesting(folder);
    QVERIFY(m_form->StartUpgrade());
    QFile calls(folder + u"/vantrel-calls.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(calls.exists() && calls.size() > 0, 30000); // a process start, slow on a busy machine
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // The stub saw four arguments: the form's window handle in decimal, then three fixed words.
    QCOMPARE(
        QString::fromUtf8(calls.readAll()), QString::number(m_form->handle()) + u" UpgradeInfo Korvane Korvane\n"_s);
    QVERIFY(m_boxes.isEmpty());
}

// Each row types characters one at a time into the port box, which starts from "before", and
// expects "after". The caret starts at the end of the text.
void TestFrmKorvane::portBoxTyping_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers"); // held for every typed character

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("a letter after 80 is dropped") << QString() << u"80a"_s << u"80"_s << none;
    QTest::newRow("a full stop after 80 clears the box") << QString() << u"80."_s << QString() << none;
    QTest::newRow("a minus sign is dropped") << QString() << u"-5"_s << u"5"_s << none;
    // Typing stops at five characters: "1234567" keeps "12345".
    QTest::newRow("at most five characters") << QString() << u"1234567"_s << u"12345"_s << none;
    QTest::newRow("backspace is taken") << u"8889"_s << u"\b"_s << u"888"_s << none;
    // Delete comes with the character DEL; the caret is at the start here.
    QTest::newRow("delete is taken") << u"8889"_s << u"\x7f"_s << u"889"_s << none;
    // Alt with a letter would type the letter (and the change would then clear the box).
    QTest::newRow("a letter with Alt after 80 is dropped")
        << u"80"_s << u"a"_s << u"80"_s << Qt::KeyboardModifiers(Qt::AltModifier);
    // Ctrl+V is a shortcut, not a typed letter: it pastes the clipboard's "-5".
    QTest::newRow("Ctrl+V pastes") << QString() << u"v"_s << u"-5"_s << Qt::KeyboardModifiers(Qt::ControlModifier);
}

// Types the row's keys and then checks the text and whether the message line was cleared.
void TestFrmKorvane::portBoxTyping()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    create();
    // The clipboard holds "-5" for the Ctrl+V row. That text gets in only because pasting does not
    // pass through the typing rules.
    QGuiApplication::clipboard()->setText(u"-5"_s);
    auto* box = child<QLineEdit>(u"redtPort"_s);
    box->setText(before);
    // Caret to the end, without selecting, so typed text is appended.
    box->end(false);
    // A message is set so that any change of the box's text can be seen clearing it.
    m_form->ShowMsg(u"old message"_s);
    // Counts the text changes, which decides which message is expected at the end.
    const QSignalSpy changes(box, &QLineEdit::textChanged);
    for (const QChar c : typed) {
        if (c == u'\b') {
            QTest::keyClick(box, Qt::Key_Backspace);
        } else if (c == u'\x7f') {
            box->home(false);
            // Built by hand so that the event carries the DEL character as its text, as a real
            // Delete key press does.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        } else {
            // Each character is sent as its own click, with the row's modifiers held.
            QTest::keyClicks(box, QString(c), modifiers);
        }
    }
    QCOMPARE(box->text(), after);
    // Every change clears the message line; a dropped key changes nothing.
    QCOMPARE(message(), changes.isEmpty() ? u"old message"_s : QString());
}

// Text committed by an input method keeps only its ASCII digits. Full-width digits are not ASCII
// and are dropped.
void TestFrmKorvane::inputMethodText_data()
{
    QTest::addColumn<QString>("committed");
    QTest::addColumn<QString>("after");

    QTest::newRow("Chinese text is dropped") << u"啊"_s << u"80"_s;
    QTest::newRow("full-width digits are dropped") << u"１２"_s << u"80"_s;
    QTest::newRow("digits are taken") << u"12"_s << u"8012"_s;
    QTest::newRow("only the digits of mixed text stay") << u"啊1"_s << u"801"_s;
}

void TestFrmKorvane::inputMethodText()
{
    QFETCH(QString, committed);
    QFETCH(QString, after);
    create();
    auto* box = child<QLineEdit>(u"redtPort"_s);
    // Input methods are switched off for the box, yet a commit sent directly is still filtered.
    QVERIFY(!box->testAttribute(Qt::WA_InputMethodEnabled));
    box->setText(u"80"_s);
    // Caret at the end, so "12" committed after "80" gives "8012".
    box->end(false);
    QInputMethodEvent event;
    event.setCommitString(committed);
    QApplication::sendEvent(box, &event);
    QCOMPARE(box->text(), after);
}

// insert() bypasses key events, as a paste does. The check accepts either a cut to five characters
// or a refused insert, so long as the first four digits remain.
void TestFrmKorvane::pastingIsLimitedToo()
{
    create();
    auto* box = child<QLineEdit>(u"redtPort"_s);
    box->clear();
    box->insert(u"1234"_s);
    box->insert(u"56"_s); // as a paste: the box would hold six characters
    QVERIFY2(box->text().size() <= 5 && box->text().startsWith(u"1234"_s), qPrintable(box->text()));
}

// Gaining focus by Tab leaves no selection, with the caret after the last of the four digits.
void TestFrmKorvane::enteringThePortBoxDropsTheSelection()
{
    create();
    auto* box = child<QLineEdit>(u"redtPort"_s);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    box->setText(u"8889"_s);
    box->clearFocus();
    box->setFocus(Qt::TabFocusReason); // Qt would select the whole text
    QTRY_VERIFY(box->hasFocus());
    QVERIFY(!box->hasSelectedText());
    QCOMPARE(box->cursorPosition(), 4);
}

// The box is filled, then the apply picture is clicked. "active" is whether the server runs
// afterwards; "saved" is whether Config.ini holds the typed value.
void TestFrmKorvane::applyPort_data()
{
    QTest::addColumn<QString>("text"); // "FREE" a free port, "BUSY" a port another socket holds
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("saved");

    QTest::newRow("a free port: opened and saved") << u"FREE"_s << QString() << true << true;
    QTest::newRow("a port in use: shown, closed, saved") << u"BUSY"_s << u"端口被占用！"_s << false << true;
    // Invalid text shows the range message and leaves both the running server on init's port and
    // the file untouched.
    QTest::newRow("empty box") << QString() << kRangeText << true << false;
    QTest::newRow("minus five pasted") << u"-5"_s << kRangeText << true << false;
    QTest::newRow("zero") << u"0"_s << kRangeText << true << false;
    QTest::newRow("above 65535") << u"65536"_s << kRangeText << true << false;
}

void TestFrmKorvane::applyPort()
{
    QFETCH(QString, text);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, active);
    QFETCH(bool, saved);
    QTcpServer holder;
    if (text == u"FREE"_s) {
        // The placeholder words are swapped for real port numbers before creation.
        text = QString::number(freePort());
    } else if (text == u"BUSY"_s) {
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        text = QString::number(holder.serverPort());
    }
    create();
    auto* box = child<QLineEdit>(u"redtPort"_s);
    box->clear();
    box->insert(text); // as a paste: the typing rules do not apply
    QCOMPARE(box->text(), text);
    // A left click at (10, 10) on the picture inside the apply frame.
    auto* apply = child<QLabel>(u"imgSave"_s);
    QTest::mouseClick(apply, Qt::LeftButton, {}, QPoint(10, 10));

    QCOMPARE(message(), expectedMessage);
    QCOMPARE(m_sys->server().isActive(), active);
    // The open-port panel shows the new port when it was opened and saved. Otherwise the server
    // still runs on init's port, or is closed and shows nothing.
    const QString port = active && saved ? text : QString::number(m_port);
    QCOMPARE(state(), active ? u"开启"_s : u"关闭"_s);
    QCOMPARE(child<QLabel>(u"rpnPort"_s)->text(), active ? port : QString());
    // The trailing CR LF anchors the whole line, so a typed prefix such as "1" does not match
    // "Port=12345".
    QCOMPARE(config().contains(u"Port="_s + text + u"\r\n"_s), saved);
}

// The release area ends at (80, 40) for apply and at (50, 42) for close, both bounds included.
// Each "outside" point lies one pixel past one of those bounds.
void TestFrmKorvane::pictureButtons_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QPoint>("outside"); // a release point, in picture coordinates, beyond the release area

    QTest::newRow("apply") << u"rpnSave"_s << QPoint(81, 10);
    QTest::newRow("close") << u"rpnClose"_s << QPoint(10, 43);
}

// Hovering, pressing and releasing switch the picture between the Normal, Hover and Pressed
// images, compared pixel for pixel.
void TestFrmKorvane::pictureButtons()
{
    QFETCH(QString, frame);
    QFETCH(QPoint, outside);
    create();
    auto* button = child<TPictureButton>(frame);
    QLabel* picture = button->picture();
    const bool apply = frame == u"rpnSave"_s;
    const auto shows = [&](State state) {
        const QPixmap expected = apply ? ButtonPictures::applyPicture(state) : ButtonPictures::closePicture(state);
        return picture->pixmap().toImage() == expected.toImage();
    };
    QVERIFY(shows(State::Normal));
    // Enter and leave go to the frame, while presses and releases go to the picture inside it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    QVERIFY(shows(State::Hover));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QVERIFY(shows(State::Normal));

    // Pressed, then released on the far edge of the area (bounds included): hover again.
    const QPoint edge = apply ? QPoint(80, 40) : QPoint(50, 42);
    // The press is at (5, 5) inside the picture and shows the pressed image at once.
    QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(shows(State::Pressed));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, edge);
    QVERIFY(shows(State::Hover));

    // Released outside: the pressed picture stays until the mouse leaves the frame.
    QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, outside);
    QVERIFY(shows(State::Pressed));
    QApplication::sendEvent(button, &leave);
    QVERIFY(shows(State::Normal));
}

// Three ways to close the window: the close picture, Esc in the port box, and close(). Each only
// hides it, and the service keeps running.
void TestFrmKorvane::closeAndEscOnlyHide()
{
    create();
    for (int round = 0; round < 3; ++round) {
        // Shown again at the start of each round, so every way starts from a visible window.
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        switch (round) {
        case 0:
            QTest::mouseClick(child<QLabel>(u"imgClose"_s), Qt::LeftButton, {}, QPoint(25, 21));
            break;
        case 1:
            QTest::keyClick(child<QLineEdit>(u"redtPort"_s), Qt::Key_Escape);
            break;
        default:
            m_form->close();
            break;
        }
        QVERIFY2(m_form->isHidden(), qPrintable(QString::number(round)));
        QVERIFY(m_sys->server().isActive());
    }
}

// A drag starting at (100, 20) on the title bar and moving to (150, 50) must move the window by
// (50, 30).
void TestFrmKorvane::titleBarDragsTheWindow()
{
    create();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QPoint before = m_form->pos();
    auto* title = child<QLabel>(u"rpnTitle"_s);
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(100, 20));
    // The move carries a global position mapped from the title, since moving a window depends on
    // where the mouse is on screen.
    QMouseEvent move(QEvent::MouseMove,
        QPointF(150, 50),
        QPointF(title->mapToGlobal(QPoint(150, 50))),
        Qt::NoButton,
        Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(150, 50));
    // Retried, because the window system may apply the move later.
    QTRY_COMPARE(m_form->pos(), before + QPoint(50, 30));
}

// Hovering either telephone label turns it blue and underlined, and leaving returns it to grey. A
// click copies the label's text to the clipboard and reports it on the message line.
void TestFrmKorvane::linkLabels()
{
    create();
    for (const QString& name : {u"lblPhone1"_s, u"lblPhone2"_s}) {
        auto* label = child<QLabel>(name);
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(label, &enter);
        QCOMPARE(textColor(label), QColor(0, 0, 255));
        QVERIFY(label->font().underline());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
        QCOMPARE(textColor(label), QColor(128, 128, 128));
        QVERIFY(!label->font().underline());

        // A click inside the label's top-left corner, left button.
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(), label->text());
        QCOMPARE(message(), u"已复制："_s + label->text());
    }
    QCOMPARE(child<QLabel>(u"lblPhone1"_s)->toolTip(), u"点击复制号码"_s);

    auto* url = child<QLabel>(u"lblURL"_s);
    QCOMPARE(url->toolTip(), u"点击打开网址"_s);
    // Clicking the web address empties the message line and writes the address to the open log
    // named in init.
    QTest::mouseClick(url, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(message(), QString()); // cleared first
    QFile log(m_folder->filePath(u"open.log"_s));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(), url->text());
}

// Right or middle clicks on clickable pictures and labels must do none of what a left click does.
void TestFrmKorvane::otherButtonsDoNotClick_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("apply, right button") << u"imgSave"_s << Qt::RightButton;
    QTest::newRow("close, right button") << u"imgClose"_s << Qt::RightButton;
    QTest::newRow("telephone, right button") << u"lblPhone1"_s << Qt::RightButton;
    QTest::newRow("web address, middle button") << u"lblURL"_s << Qt::MiddleButton;
}

void TestFrmKorvane::otherButtonsDoNotClick()
{
    QFETCH(QString, name);
    QFETCH(Qt::MouseButton, button);
    // Each effect a left click could have is primed first: a clipboard text, a new free port in
    // the box, and a message.
    create();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QGuiApplication::clipboard()->setText(u"before"_s);
    const QString port = QString::number(freePort());
    child<QLineEdit>(u"redtPort"_s)->setText(port);
    m_form->ShowMsg(u"old message"_s);

    QTest::mouseClick(child<QLabel>(name), button, {}, QPoint(3, 3));

    QCOMPARE(message(), u"old message"_s);
    QVERIFY(m_form->isVisible());
    // The server still runs on init's port, and the port typed into the box was not saved.
    QCOMPARE(m_sys->server().port(), int(m_port));
    QVERIFY(!config().contains(u"Port="_s + port));
    QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
    QVERIFY(!QFile::exists(m_folder->filePath(u"open.log"_s)));
}

// Under a dark application palette, the port box is still drawn as a white box with dark digits.
void TestFrmKorvane::portBoxStaysLightOnADarkTheme()
{
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        dark.setColor(role, QColor(0x30, 0x30, 0x30));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(0xf0, 0xf0, 0xf0));
    }
    // Set before create(), so the form and its children start under the dark palette.
    QApplication::setPalette(dark);
    create();
    auto* port = child<QLineEdit>(u"redtPort"_s);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QImage shot = port->grab().toImage();
    // The normal palette is restored before any check, because a failed QCOMPARE returns at once
    // and would otherwise leave the dark palette for the tests after it.
    QApplication::setPalette(before);
    // As drawn: a white background away from the digits, and the digits dark on it.
    QCOMPARE(shot.pixelColor(shot.width() - 3, shot.height() / 2), QColor(Qt::white));
    // The lowest HSV value in the left half of the box, where the digits are drawn. Below 100
    // means dark text.
    int darkest = 255;
    for (int x = 0; x < shot.width() / 2; ++x) {
        for (int y = 0; y < shot.height(); ++y) {
            darkest = qMin(darkest, shot.pixelColor(x, y).value());
        }
    }
    QVERIFY2(darkest < 100, qPrintable(QString::number(darkest)));
    m_form->hide();
}

// One row per widget, checked against the fixed layout of a 450 by 259 window.
void TestFrmKorvane::windowLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // in the parent; a width of 0: only the place is fixed
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("horizontal"); // Qt::AlignLeft, AlignHCenter; 0: no text of its own
    QTest::addColumn<QColor>("color"); // invalid: not checked
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("hint");

    const QColor grey(128, 128, 128);
    const QColor blue(32, 143, 255);
    const QString yahei = u"微软雅黑"_s;
    const int left = Qt::AlignLeft;
    const int centre = Qt::AlignHCenter;
    // clang-format off
    // Title bar
    QTest::newRow("title") << u"rpnTitle"_s << QRect(0, 0, 450, 42) << u"  岚禾打印助手"_s << left << QColor(Qt::white) << 19 << yahei << false << QString();
    QTest::newRow("close frame") << u"rpnClose"_s << QRect(400, 0, 50, 42) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    QTest::newRow("close picture") << u"imgClose"_s << QRect(0, 0, 50, 42) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    // Port row
    QTest::newRow("port caption") << u"Label1"_s << QRect(64, 91, 0, 0) << u"服务端口："_s << left << grey << 14 << yahei << false << QString();
    QTest::newRow("port frame") << u"RzPanel1"_s << QRect(140, 85, 147, 34) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    // An edit box is neither a label nor a panel: it keeps the window's font.
    QTest::newRow("port box") << u"redtPort"_s << QRect(6, 4, 136, 28) << u"PORT"_s << 0 << QColor() << 14 << u"宋体"_s << false << u"范围（1-65535）"_s;
    QTest::newRow("apply background") << u"imgBackground"_s << QRect(309, 84, 98, 46) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    QTest::newRow("apply frame") << u"rpnSave"_s << QRect(322, 84, 71, 34) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    QTest::newRow("apply picture") << u"imgSave"_s << QRect(0, 2, 70, 32) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    // Contact rows and version
    QTest::newRow("telephone caption") << u"Label3"_s << QRect(64, 136, 0, 0) << u"客服电话："_s << left << grey << 14 << yahei << false << QString();
    QTest::newRow("telephone 1") << u"lblPhone1"_s << QRect(136, 136, 0, 0) << TFrmKorvane::Phone1 << left << grey << 14 << yahei << false << u"点击复制号码"_s;
    QTest::newRow("telephone 2") << u"lblPhone2"_s << QRect(248, 136, 0, 0) << TFrmKorvane::Phone2 << left << grey << 14 << yahei << false << u"点击复制号码"_s;
    QTest::newRow("web caption") << u"Label4"_s << QRect(64, 166, 0, 0) << u"岚禾官网："_s << left << grey << 14 << yahei << false << QString();
    QTest::newRow("web address") << u"lblURL"_s << QRect(136, 166, 0, 0) << TFrmKorvane::WebAddress << left << grey << 14 << yahei << false << u"点击打开网址"_s;
    QTest::newRow("version") << u"lblVersion"_s << QRect(64, 194, 0, 0) << u"版本号：1.0.0.19"_s << left << grey << 14 << yahei << false << QString();
    // Status bar: the message line left-aligned, the state panels centred
    QTest::newRow("status bar") << u"RzPanel2"_s << QRect(0, 229, 450, 30) << QString() << 0 << QColor() << 0 << QString() << false << QString();
    QTest::newRow("message line") << u"rpnMsg"_s << QRect(17, 0, 0, 0) << QString() << left << blue << 12 << yahei << true << QString();
    // A null rect: these panels are placed by their widths and order alone, checked together
    // below.
    QTest::newRow("state caption") << u"RzPanel5"_s << QRect() << u" 服务状态："_s << centre << grey << 14 << yahei << false << QString();
    QTest::newRow("state") << u"rpnServiceStatus"_s << QRect() << u"开启"_s << centre << QColor(0, 128, 0) << 14 << yahei << false << QString();
    QTest::newRow("open port") << u"rpnPort"_s << QRect() << u"PORT"_s << centre << grey << 14 << yahei << false << QString();
    // clang-format on
}

// The window-wide checks run in every row; the row's own checks follow.
void TestFrmKorvane::windowLayout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, horizontal);
    QFETCH(QColor, color);
    QFETCH(int, pixelSize);
    QFETCH(QString, family);
    QFETCH(bool, italic);
    QFETCH(QString, hint);
    create();
    QCOMPARE(m_form->size(), QSize(450, 259));
    QCOMPARE(m_form->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(m_form->font().pixelSize(), 14);
    QCOMPARE(m_form->font().families().value(0), u"宋体"_s);

    auto* widget = child<QWidget>(name);
    // A width above zero checks the whole geometry, a rect with only a place checks the position,
    // and a null rect checks neither.
    if (geometry.width() > 0) {
        QCOMPARE(widget->geometry(), geometry);
    } else if (!geometry.isNull()) {
        QCOMPARE(widget->pos(), geometry.topLeft());
    }
    // The status panels: the caption, the state and the port from left to right, ending at the window's edge.
    if (name == u"RzPanel5"_s || name == u"rpnServiceStatus"_s || name == u"rpnPort"_s) {
        auto* caption = child<QWidget>(u"RzPanel5"_s);
        auto* state = child<QWidget>(u"rpnServiceStatus"_s);
        auto* port = child<QWidget>(u"rpnPort"_s);
        QCOMPARE(caption->width(), 80);
        QCOMPARE(state->width(), 38);
        QCOMPARE(port->width(), 54);
        QCOMPARE(caption->geometry().right() + 1, state->x());
        QCOMPARE(state->geometry().right() + 1, port->x());
        // right() + 1 is the first x past a widget. With widths 80, 38 and 54 (172 in all), the
        // caption starts at 450 - 172 = 278.
        QCOMPARE(port->geometry().right() + 1, 450);
    }
    // "PORT" stands for init's configured port, shown once creation has opened it.
    text.replace(u"PORT"_s, QString::number(m_port));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
        if (horizontal) {
            // Only the horizontal flags are compared, so a vertical alignment flag does not
            // matter.
            QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), horizontal);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
    }
    if (color.isValid()) {
        QCOMPARE(textColor(widget), color);
    }
    // A pixel size of 0 skips all three font checks.
    if (pixelSize) {
        QCOMPARE(widget->font().pixelSize(), pixelSize);
        QCOMPARE(widget->font().families().value(0), family);
        QCOMPARE(widget->font().italic(), italic);
    }
    // The tooltip is compared in every row, so widgets without a hint must have none.
    QCOMPARE(widget->toolTip(), hint);
}

void TestFrmKorvane::serviceStateDisplay_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("port");

    QTest::newRow("open") << true << u"开启"_s << QColor(0, 128, 0) << u"1234"_s;
    QTest::newRow("closed") << false << u"关闭"_s << QColor(255, 0, 0) << QString();
}

// Each state is reached from the opposite one, so the second call must change the panel, not just
// leave it as it was.
void TestFrmKorvane::serviceStateDisplay()
{
    QFETCH(bool, active);
    QFETCH(QString, status);
    QFETCH(QColor, color);
    QFETCH(QString, port);
    create();
    // The first call uses port 999, so a stale port would show instead of 1234.
    m_form->ShowServiceState(!active, 999);
    m_form->ShowServiceState(active, 1234);
    QCOMPARE(state(), status);
    QCOMPARE(textColor(child<QLabel>(u"rpnServiceStatus"_s)), color);
    QCOMPARE(child<QLabel>(u"rpnPort"_s)->text(), port);

    // 200 characters, more than the line can show. The tooltip still holds all of them.
    const QString longText = QString(200, u'长');
    m_form->ShowMsg(longText);
    QCOMPARE(child<QLabel>(u"rpnMsg"_s)->toolTip(), longText);
    // An empty message empties the line.
    m_form->ShowMsg({});
    QCOMPARE(message(), QString());
}

// A real modal box must not block input to another top-level window of the same program.
void TestFrmKorvane::boxesDoNotBlockTheTray()
{
    // A real box (no hook, no log): while it waits, another of Korvane's top-level windows (the tray icon's)
    // still takes the mouse, so the tray menu and its "退出" can be reached.
    create();
    // Stopped, so that no upgrade box can appear alongside the one this test shows.
    child<QTimer>(u"tmrUpgrade"_s)->stop();
    MessageBoxHook::clear();
    // Saved and unset so the box is really shown, then restored afterwards for the rest of the
    // run.
    const QByteArray log = qgetenv("KORVANE_MSGBOX_LOG");
    qunsetenv("KORVANE_MSGBOX_LOG");

    // A plain frameless window standing in for the tray icon. It counts the presses that reach it.
    struct ClickCounter : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override
        {
            ++presses;
        }
    } trayStandIn;
    trayStandIn.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    trayStandIn.resize(24, 24);
    trayStandIn.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trayStandIn));
    // The settings window is open and active: the box belongs to it.
    m_form->show();
    // The form is made active, so the box opens over it.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    bool boxSeen = false;
    // Runs inside the box's own modal loop, because ShowMsgBoxKorvane blocks until the box is
    // closed.
    QTimer::singleShot(100, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        boxSeen = box != nullptr;
        // Through the window system, as a real click comes: a blocked window never sees it.
        QTest::mouseClick(trayStandIn.windowHandle(), Qt::RightButton, {}, QPoint(5, 5));
        if (box) {
            // The Ok button closes the box, letting the call below return.
            box->button(QMessageBox::Ok)->click();
        }
    });
    // If the box is still open after ten seconds, it is closed, so a broken case ends instead of
    // hanging.
    QTimer safety;
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    safety.start(10000);
    QCOMPARE(ShowMsgBoxKorvane(u"找不到升级模块，请联系系统管理人员解决！"_s, 1), MsgBox::Ok);
    // Restored only when it was set before; isNull tells an unset variable from an empty one.
    if (!log.isNull()) {
        qputenv("KORVANE_MSGBOX_LOG", log);
    }
    QVERIFY(boxSeen);
    QCOMPARE(trayStandIn.presses, 1);
}

// The tray menu holds the show item, a separator and the quit item, in that order. The show item
// is enabled only while the window is hidden.
void TestFrmKorvane::trayMenu()
{
    create();
    auto* menu = child<QMenu>(u"pmTrayIcon"_s);
    QAction* show = menu->findChild<QAction*>(u"miShow"_s);
    QVERIFY(show);
    const QStringList texts = [menu] {
        QStringList out;
        for (const QAction* action : menu->actions()) {
            out << (action->isSeparator() ? u"-"_s : action->text());
        }
        return out;
    }();
    QCOMPARE(texts, (QStringList {u"设置"_s, u"-"_s, u"退出"_s}));

    // The item's state is read once the menu has popped up, first with the window hidden.
    menu->popup(QPoint(0, 0));
    QVERIFY(show->isEnabled()); // hidden window
    menu->close();
    // Triggering the show item shows the window. At the next popup the item is disabled.
    show->trigger();
    QVERIFY(m_form->isVisible());
    menu->popup(QPoint(0, 0));
    QVERIFY(!show->isEnabled());
    menu->close();
}

// Each row sends one wParam from another process and checks the printed answer and the window's
// visibility. Only 1 answers 2, and only while not quitting; 3 shows and 4 hides the window; the
// rest change nothing.
void TestFrmKorvane::windowMessages_data()
{
    QTest::addColumn<int>("wParam");
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("shownAfter");
    QTest::addColumn<bool>("quitting"); // Quit() came first: the end of the run serves messages still

    QTest::newRow("1: running test") << 1 << false << QByteArray("2") << false << false;
    // A Korvane started while this one ends (an upgrade restarting it) must not end as a second start.
    QTest::newRow("1 while ending: not running") << 1 << false << QByteArray("0") << false << true;
    QTest::newRow("0: nothing") << 0 << false << QByteArray("0") << false << false;
    QTest::newRow("2: nothing") << 2 << false << QByteArray("0") << false << false;
    QTest::newRow("3: shows the window") << 3 << false << QByteArray("0") << true << false;
    QTest::newRow("3 while ending: stays hidden") << 3 << false << QByteArray("0") << false << true;
    QTest::newRow("4: hides the window") << 4 << true << QByteArray("0") << false << false;
    QTest::newRow("6: nothing") << 6 << true << QByteArray("0") << true << false;
    QTest::newRow("7: nothing") << 7 << false << QByteArray("0") << false << false;
}

void TestFrmKorvane::windowMessages()
{
    QFETCH(int, wParam);
    QFETCH(bool, shownBefore);
    QFETCH(QByteArray, answer);
    QFETCH(bool, shownAfter);
    QFETCH(bool, quitting);
    create();
    // Sets the visibility the row starts from.
    m_form->setVisible(shownBefore);
    if (quitting) {
        m_form->Quit();
    }
    // qxsend blocks until the form answers, so it must run as another process.
    QProcess sender;
    sender.start(QStringLiteral(KORVANE_TEST_BIN_DIR "/qxsend"), {TSysManage::Title(), QString::number(wParam)});
    QVERIFY(sender.waitForStarted());
    // The retry loop keeps serving this process's events, which lets the form answer while qxsend
    // waits.
    QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QProcess::NotRunning, 20000); // the form serves meanwhile
    QCOMPARE(sender.readAllStandardOutput().trimmed(), answer);
    QCOMPARE(m_form->isVisible(), shownAfter);
    // The service keeps running in every row, including those sent after Quit().
    QVERIFY(m_sys->server().isActive());
}

void TestFrmKorvane::quitEndsTheMessageLoop_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("WM_QXPRINT 5 from another program") << u"message"_s;
    QTest::newRow("the tray menu's exit item") << u"menu"_s;
    // The session manager asks the application to quit; closing the window only hides it, which must not veto.
    QTest::newRow("the end of the desktop session") << u"session"_s;
    // A quit that comes before the message loop runs: directly, or sent (as WM_QXPRINT 5 does) while the error
    // box of the creation steps runs its own loop.
    QTest::newRow("before the message loop runs") << u"early"_s;
    QTest::newRow("while the creation's error box is open") << u"box"_s;
}

// Each way to quit must make RunMessageLoop return 0 with the window hidden.
void TestFrmKorvane::quitEndsTheMessageLoop()
{
    QFETCH(QString, how);
    if (how == u"box"_s) {
        // An unopenable database makes creation show its error box. The hook stands in for that
        // box.
        QVERIFY(m_folder->writeFile(u"Korvane.db"_s, QByteArray(4096, 'x')));
        // While the box is "open", Quit is queued to every TFrmKorvane among the top-level
        // windows. Events are then processed three times, as the box's own loop would.
        MessageBoxHook::install([](int, const QString&, const QString&) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TFrmKorvane*>(widget)) {
                    QMetaObject::invokeMethod(form, &TFrmKorvane::Quit, Qt::QueuedConnection);
                }
            }
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::processEvents(); // the box's own loop
            }
            return MsgBox::Ok;
        });
    }
    create();
    if (how != u"box"_s) {
        // Shown in every case but "box", where creation has not returned yet when the box appears.
        m_form->show(); // a visible window must not hold the quit back
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    QProcess sender;
    if (how == u"message"_s) {
        sender.start(QStringLiteral(KORVANE_TEST_BIN_DIR "/qxsend"), {TSysManage::Title(), u"5"_s});
    } else if (how == u"early"_s) {
        m_form->Quit();
    } else if (how == u"menu"_s) {
        // The last action is the quit item, triggered once the loop is running.
        QTimer::singleShot(0, m_form.get(), [this] { child<QMenu>(u"pmTrayIcon"_s)->actions().last()->trigger(); });
    } else {
        // A Quit event posted to the application, as a session manager's request arrives.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); });
    }
    QTimer safety;
    safety.setSingleShot(true);
    // If no quit arrives within twenty seconds, the loop ends with 99, failing the comparison
    // instead of hanging.
    connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(20000);
    QCOMPARE(KorvaneMain::RunMessageLoop(*m_form), 0);
    QVERIFY(!m_form->isVisible());
    if (how == u"message"_s) {
        // qxsend is answered 0 whether it finished during the loop or after it.
        QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QProcess::NotRunning, 10000); // may have ended in the loop
        QCOMPARE(sender.readAllStandardOutput().trimmed(), QByteArray("0"));
    }
}

// Once Quit() has run, the upgrade timer firing during the wait must not raise any box.
void TestFrmKorvane::noUpgradeStartAfterQuit()
{
    create();
    m_form->Quit();
    // The end of the run keeps serving events while the workers finish; the upgrade timer's second passes.
    QTest::qWait(1500);
    QVERIFY2(m_boxes.isEmpty(), m_boxes.isEmpty() ? "" : qPrintable(m_boxes.first().text));
}

void TestFrmKorvane::modulesAndFormEndInEitherOrder_data()
{
    QTest::addColumn<bool>("formFirst");

    QTest::newRow("modules first, as at the end of the run") << false;
    QTest::newRow("form first, the service still reporting") << true;
}

// The modules and the form may be destroyed in either order without a crash.
void TestFrmKorvane::modulesAndFormEndInEitherOrder()
{
    QFETCH(bool, formFirst);
    create();
    QTcpServer holder;
    // This socket holds a port, so StartService is sure to fail with "in use".
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    if (formFirst) {
        // The form goes first, then the modules report a failed start. This would call the form's
        // message and state callbacks if they were still connected.
        m_form.reset();
        // A port in use calls both the message and the state callback: neither may reach the form.
        m_sys->StartService(holder.serverPort());
        // The start fails on the held port, so the service stays closed.
        QVERIFY(!m_sys->server().isActive());
    } else {
        // The form's end must not touch the freed modules (run under valgrind to see a fault here).
        m_sys.reset();
        m_form.reset();
    }
}

// Builds the application and runs every private slot in declaration order. Each data row gets its
// own init and cleanup.
QTEST_MAIN(TestFrmKorvane)
#include "tst_frmkorvane.moc"
