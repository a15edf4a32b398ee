// Korvane on a real X desktop: a private Xvfb, a stand-in tray host that starts before or after Korvane
// (xdesktop tray) and a probe of Korvane's window (xdesktop viewable), with a real Korvane process.
#include "KorvaneHarness.h"
#include "platform/messages/WindowMessages.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{

const QString kTitle = u"岚禾打印助手"_s;
const QString kXdesktop = QStringLiteral(KORVANE_TEST_BIN_DIR "/xdesktop");

/// A private X server on a display number nobody uses.
class XServer
{
public:
    XServer()
    {
        for (int number = 90 + int(QCoreApplication::applicationPid() % 300); number < 1000; number += 7) {
            if (QFile::exists(u"/tmp/.X%1-lock"_s.arg(number)) || QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(number))) {
                continue;
            }
            m_process.start(
                u"Xvfb"_s, {u":%1"_s.arg(number), u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s});
            if (!m_process.waitForStarted(5000)) {
                return; // Xvfb missing
            }
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && m_process.state() == QProcess::Running
                && !QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(number))) {
                QTest::qWait(20);
            }
            if (m_process.state() == QProcess::Running) {
                m_display = u":%1"_s.arg(number);
                return;
            }
        }
    }
    ~XServer()
    {
        stop();
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    /// @return the display name (":N"), empty when no server could be started.
    QString display() const
    {
        return m_display;
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_display);
        return env;
    }

private:
    QProcess m_process;
    QString m_display;
};

/// The stand-in tray host: owns the tray selection and records the icons that ask to be docked.
class TrayHost
{
public:
    explicit TrayHost(const XServer& x)
    {
        m_process.setProcessEnvironment(x.environment());
        m_process.start(kXdesktop, {u"tray"_s});
    }
    ~TrayHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    bool waitReady()
    {
        return waitFor("ready");
    }
    /// @return true once an icon asked to be docked (within @p timeoutMs).
    bool waitForDock(int timeoutMs = 15000)
    {
        return waitFor("dock ", timeoutMs);
    }

private:
    bool waitFor(const QByteArray& start, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            m_output += m_process.readAllStandardOutput();
            for (const QByteArray& line : m_output.split('\n')) {
                if (line.startsWith(start)) {
                    return true;
                }
            }
            m_process.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return false;
    }

    QProcess m_process;
    QByteArray m_output;
};

/// @return true when Korvane's window is mapped and viewable on @p x.
bool windowShown(const XServer& x)
{
    QProcess probe;
    probe.setProcessEnvironment(x.environment());
    probe.start(kXdesktop, {u"viewable"_s, kTitle});
    return probe.waitForFinished(10000) && probe.readAllStandardOutput().trimmed() == "1";
}

/// Options of a Korvane on the X server @p x.
KorvaneInstance::Options onX(const XServer& x)
{
    KorvaneInstance::Options options;
    options.environment = {u"QT_QPA_PLATFORM=xcb"_s, u"DISPLAY="_s + x.display()};
    return options;
}

} // namespace

class TestKorvaneDesktop : public QObject
{
    Q_OBJECT

private slots:
    void trayIconAppearsWhenATrayHostStartsLater();
    void secondStartShowsTheWindowWithoutATray_data();
    void secondStartShowsTheWindowWithoutATray();
    void endOfTheDisplayQuitsCleanly();
};

void TestKorvaneDesktop::trayIconAppearsWhenATrayHostStartsLater()
{
    XServer x;
    QVERIFY2(!x.display().isEmpty(), "Xvfb did not start (install xvfb)");
    KorvaneInstance korvane(onX(x));
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    QTest::qWait(1000); // Korvane has settled without a tray

    auto panel = std::make_unique<TrayHost>(x);
    QVERIFY(panel->waitReady());
    QVERIFY2(panel->waitForDock(), qPrintable(korvane.output()));

    // The panel restarts: the icon comes back.
    panel.reset();
    panel = std::make_unique<TrayHost>(x);
    QVERIFY(panel->waitReady());
    QVERIFY2(panel->waitForDock(), qPrintable(korvane.output()));
    QCOMPARE(korvane.process().state(), QProcess::Running);
    QVERIFY(korvane.messageBoxes().isEmpty());
}

void TestKorvaneDesktop::secondStartShowsTheWindowWithoutATray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("shownAfter");

    QTest::newRow("no tray: the first Korvane shows its window") << false << true;
    QTest::newRow("a tray: the window stays hidden") << true << false;
}

void TestKorvaneDesktop::secondStartShowsTheWindowWithoutATray()
{
    QFETCH(bool, tray);
    QFETCH(bool, shownAfter);
    XServer x;
    QVERIFY2(!x.display().isEmpty(), "Xvfb did not start (install xvfb)");
    std::unique_ptr<TrayHost> panel;
    if (tray) {
        panel = std::make_unique<TrayHost>(x);
        QVERIFY(panel->waitReady());
    }
    KorvaneInstance first(onX(x));
    QString error;
    QVERIFY2(first.start(&error), qPrintable(error));
    QVERIFY(!windowShown(x));

    QProcess second;
    second.setProcessEnvironment(first.process().processEnvironment());
    second.setWorkingDirectory(first.folder().path());
    second.start(first.folder().filePath(u"Korvane"_s), {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray()); // silently

    if (shownAfter) {
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(x), 10000);
    } else {
        QTest::qWait(500);
        QVERIFY(!windowShown(x));
    }
    QVERIFY(first.messageBoxes().isEmpty());
    QCOMPARE(first.process().state(), QProcess::Running);
}

void TestKorvaneDesktop::endOfTheDisplayQuitsCleanly()
{
    // The X server goes away under a running Korvane, as at the end of a session without a session manager.
    XServer x;
    QVERIFY2(!x.display().isEmpty(), "Xvfb did not start (install xvfb)");
    KorvaneInstance korvane(onX(x));
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    const QDir messages(korvane.folder().filePath(u"msg"_s));
    QVERIFY(!messages.entryList({u"*.sock"_s}, QDir::System | QDir::Files).isEmpty());

    x.stop();
    QVERIFY(korvane.process().state() == QProcess::NotRunning || korvane.process().waitForFinished(20000));
    QCOMPARE(korvane.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvane.process().exitCode(), 0);
    // No window entry is left for a later Korvane to mistake for a running one.
    QCOMPARE(messages.entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestKorvaneDesktop)
#include "tst_korvanedesktop.moc"
