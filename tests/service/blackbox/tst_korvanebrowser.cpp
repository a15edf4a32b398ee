// Korvane from a real browser: a headless Chromium page sends a large request with Chinese text, which the
// browser splits into frames that may end inside a character. Run with the label "browser" (ctest -L browser);
// it needs Debian's chromium (scripts/install-deps.sh).
#include "KorvaneHarness.h"
#include "data/parcel/TQBParcel.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

/// Starts a headless Chromium on @p html, written into @p site, with the fresh profile @p profile.
bool openPage(
    QProcess& browser, const QString& chromium, const QByteArray& html, QTemporaryDir& site, QTemporaryDir& profile)
{
    QFile page(site.filePath(u"page.html"_s));
    if (!page.open(QIODevice::WriteOnly)) {
        return false;
    }
    page.write(html);
    page.close();
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium,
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
    return browser.waitForStarted(30000);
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
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
        QVERIFY2(!chromium.isEmpty(), "chromium is not installed (scripts/install-deps.sh)");
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        QTemporaryDir profile;
        QTemporaryDir site;
        QProcess browser;
        QVERIFY(openPage(browser, chromium, pageHtml(korvane.port(), kib), site, profile));
        QTRY_COMPARE_WITH_TIMEOUT(korvane.printRows().size(), 2, 90000);
        browser.kill();
        browser.waitForFinished(10000);
        const auto rows = korvane.printRows();
        TQBParcel first;
        TQBParcel report;
        QVERIFY(first.loadFromFile(rows.at(0).second));
        QVERIFY(report.loadFromFile(rows.at(1).second));
        const QString heard = report.getText(u"Operator"_s);
        qInfo("%s", qPrintable(u"page heard "_s + heard));
        QVERIFY2(heard.startsWith(u"reply:true:big:"_s), qPrintable(heard));
        QCOMPARE(korvane.tesslingCalls().size(), 2);
    }

    // A page of another origin (here a file) reads /hello and sends a binary message.
    void pageReadsHello()
    {
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
        QVERIFY2(!chromium.isEmpty(), "chromium is not installed (scripts/install-deps.sh)");
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        QTemporaryDir profile;
        QTemporaryDir site;
        QProcess browser;
        QVERIFY(openPage(browser, chromium, pageHtml(korvane.port(), 0, u"browser_hello.html"_s), site, profile));
        QTRY_COMPARE_WITH_TIMEOUT(korvane.printRows().size(), 1, 90000);
        browser.kill();
        browser.waitForFinished(10000);
        TQBParcel report;
        QVERIFY(report.loadFromFile(korvane.printRows().at(0).second));
        QCOMPARE(report.getText(u"Operator"_s), u"fetch:200:hello world;binary:2000"_s);
    }
};

QTEST_MAIN(TestKorvaneBrowser)
#include "tst_korvanebrowser.moc"
