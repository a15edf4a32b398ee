// Korvane from a real browser: a headless Chromium page sends a large request with Chinese text, which the
// browser splits into frames that may end inside a character; another page reads /hello from its own origin. Run with
// the label "browser" (ctest -L browser); it needs Debian's chromium (scripts/install-deps.sh).
#include "KorvaneHarness.h"
#include "data/parcel/TQBParcel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

/// The page (tests/fixtures/service/browser_page.html): once greeted it sends a print request of about @p kib
/// KiB, then reports what it heard back as the operator of a second print request (the first task's reply, or
/// the close code).
QByteArray pageHtml(quint16 port, int kib, const QString& name = u"browser_page.html"_s)
{
    QFile file(TestUtil::fixture(u"service/"_s + name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll()
        .replace("@PORT@", QByteArray::number(port))
        .replace("@BYTES@", QByteArray::number(kib * 1024));
}

/// @return true while a process of group @p group runs; zombies do not count (an init that does not reap
///         would keep them forever).
bool groupRuns(qint64 group)
{
    const QStringList pids = QDir(u"/proc"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
    for (const QString& pid : pids) {
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z") {
            return true;
        }
    }
    return false;
}

/// A headless Chromium in a process group of its own, so that its helpers (zygote, renderers, GPU process)
/// end with it: once one of them writes into the profile after the profile was removed, the folder stays.
class Browser
{
public:
    explicit Browser(const QString& profile)
        : m_profile(profile)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    ~Browser()
    {
        stop();
    }
    QProcess& process()
    {
        return m_process;
    }
    bool start(const QString& program, const QStringList& arguments)
    {
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(30000)) {
            return false;
        }
        m_group = m_process.processId();
        return true;
    }
    /// Ends the browser and every process of its group, and waits until all are gone.
    void stop()
    {
        const qint64 group = std::exchange(m_group, 0);
        if (group <= 0) {
            return;
        }
        // A clean end removes what Chromium keeps outside the profile; a browser that does not end is killed.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        ::kill(-pid_t(group), SIGKILL);
        const QDeadlineTimer deadline(10000);
        while (groupRuns(group) && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        // The single-instance socket lies in a folder of TMPDIR that the profile links to; a browser that was
        // killed leaves it.
        const QString socket = QFile::symLinkTarget(m_profile + u"/SingletonSocket"_s);
        QDir folder = QFileInfo(socket).absoluteDir();
        if (!socket.isEmpty() && folder.dirName().startsWith(u"org.chromium.Chromium."_s)) {
            folder.removeRecursively();
        }
    }

private:
    QString m_profile;
    QProcess m_process;
    qint64 m_group = 0;
};

/// Runs a real Korvane and a headless Chromium (fresh profile) on @p html until the page has stored @p tasks
/// tasks. @return the parcels of the stored tasks, in order, or an empty list with @p error.
QList<TQBParcel> runPage(KorvaneInstance& korvane, const QByteArray& html, int tasks, QString* error)
{
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    if (chromium.isEmpty()) {
        *error = u"chromium is not installed (scripts/install-deps.sh)"_s;
        return {};
    }
    QTemporaryDir profile;
    QTemporaryDir site;
    QFile page(site.filePath(u"page.html"_s));
    if (!page.open(QIODevice::WriteOnly)) {
        *error = u"cannot write the page"_s;
        return {};
    }
    page.write(html);
    page.close();
    Browser running(profile.path());
    QProcess& browser = running.process();
    const bool started = running.start(chromium,
        {u"--headless"_s,
            u"--no-sandbox"_s,
            u"--disable-gpu"_s,
            u"--disable-quic"_s,
            u"--no-first-run"_s,
            u"--disable-background-networking"_s,
            u"--disable-component-update"_s,
            u"--disable-sync"_s,
            u"--user-data-dir="_s + profile.path(),
            QUrl::fromLocalFile(page.fileName()).toString()});
    if (!started) {
        *error = browser.errorString();
        return {};
    }
    const QDeadlineTimer deadline(90000);
    // A browser that ended early has failed: its output says why.
    while (korvane.printRows().size() < tasks && !deadline.hasExpired() && browser.state() == QProcess::Running) {
        QTest::qWait(100);
    }
    running.stop();
    QList<TQBParcel> parcels;
    for (const auto& row : korvane.printRows()) {
        parcels.append(TQBParcel());
        if (!parcels.last().loadFromFile(row.second)) {
            *error = u"cannot load "_s + row.second;
            return {};
        }
    }
    if (parcels.size() != tasks) {
        *error = u"the page stored %1 tasks: "_s.arg(parcels.size()) + QString::fromUtf8(browser.readAll());
        return {};
    }
    return parcels;
}

} // namespace

class TestKorvaneBrowser : public QObject
{
    Q_OBJECT

private slots:
    void largeChineseRequest_data()
    {
        QTest::addColumn<int>("kib");
        QTest::newRow("117 KiB") << 117;
        QTest::newRow("235 KiB") << 235;
        QTest::newRow("2 MiB") << 2048;
    }

    void largeChineseRequest()
    {
        QFETCH(int, kib);
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        const QList<TQBParcel> tasks = runPage(korvane, pageHtml(korvane.port(), kib), 2, &error);
        QVERIFY2(!tasks.isEmpty(), qPrintable(error));
        const QString heard = tasks.at(1).getText(u"Operator"_s);
        qInfo("%s", qPrintable(u"page heard "_s + heard));
        QVERIFY2(heard.startsWith(u"reply:true:big:"_s), qPrintable(heard));
        QCOMPARE(korvane.tesslingCalls().size(), 2);
    }

    // A page of another origin (here a file) reads /hello and sends a binary message.
    void pageReadsHello()
    {
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        const QList<TQBParcel> tasks =
            runPage(korvane, pageHtml(korvane.port(), 0, u"browser_hello.html"_s), 1, &error);
        QVERIFY2(!tasks.isEmpty(), qPrintable(error));
        QCOMPARE(tasks.at(0).getText(u"Operator"_s), u"fetch:200:hello world;binary:2000"_s);
    }
};

QTEST_MAIN(TestKorvaneBrowser)
#include "tst_korvanebrowser.moc"
