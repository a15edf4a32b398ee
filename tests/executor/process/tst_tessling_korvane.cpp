// End to end as the web page works: requests to the real Korvane start the real Tessling, which keeps its
// templates in step with the real middleware server (versions on both sides) and prints on the CUPS queue
// PDFRAW, the default printer (scripts/start-cups.sh), read back with pdftotext.
#include "TesslingHarness.h"
#include "platform/ini/TIniFile.h"
#include "service/blackbox/KorvaneHarness.h"

#include <QFile>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace
{

const QString LocalFolder = u"Report/物流/总公司/"_s;
const QString ServerFolder = u"D:\\Reports\\物流\\总公司\\"_s;
const QString Key = u"运单-标准"_s;

QByteArray frame(const QByteArray& action, const QString& param)
{
    return "{\"actionType\":\"" + action + "\",\"requestId\":\"r1\",\"version\":\"1\",\"param\":" + param.toUtf8()
        + "}";
}

/// The page's parameters for 物流/总公司 with @p extra key-value pairs ("\"a\":1,").
QString param(const QString& extra)
{
    return u"{"_s + extra + u"\"productName\":\"物流\",\"companyName\":\"总公司\",\"operator\":\"张三\"}"_s;
}

int localVersion(KorvaneInstance& korvane, const QString& key)
{
    return TIniFile(korvane.folder().filePath(LocalFolder + u"version.ini"_s)).readInteger(u"version"_s, key, -1);
}

QByteArray localFile(KorvaneInstance& korvane, const QString& name)
{
    QFile file(korvane.folder().filePath(LocalFolder + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestTesslingKorvane : public QObject
{
    Q_OBJECT

private slots:
    void printUploadAndDownload();
};

void TestTesslingKorvane::printUploadAndDownload()
{
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));
    Harness::MwServer mw;
    QVERIFY(mw.start(u"D:\\Reports"_s));
    QVERIFY(mw.writeFile(ServerFolder + Key + u".rmf"_s, Harness::templateBytes(u"服务器版"_s)));
    QVERIFY(TIniFile(mw.hostPath(ServerFolder + u"version.ini"_s)).writeInteger(u"version"_s, Key, 2));

    KorvaneInstance::Options options;
    options.installTessling = false;
    options.printers = QString(); // the real CUPS queues
    options.middlewarePort = mw.port();
    options.prepare = [](TestUtil::ProgramFolder& folder) {
        folder.installProgram(u"Tessling"_s);
        folder.writeFile(LocalFolder + Key + u".rmf"_s, Harness::templateBytes(u"本地版"_s));
        TIniFile(folder.filePath(LocalFolder + u"version.ini"_s)).writeInteger(u"version"_s, Key, 1);
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));

    // Print two copies: the server's newer template is fetched first, each copy carries its number.
    const QString marker = u"收件人"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString print = param(u"\"printType\":\"运单\",\"useRange\":\"标准\",\"printCount\":2,"_s
                                u"\"datasetList\":{\"dataset1\":[{\"Name\":\""_s
        + marker + u"\"}]},"_s);
    QVERIFY(client.request(frame("toPrint", print)).contains("\"result\":true"));
    // The queue keeps the last job only: wait for the second copy, a job of its own.
    QString text = queue.waitForText(marker);
    for (int i = 0; i < 600 && !Harness::hasLine(text, u"2"_s); ++i) {
        QTest::qWait(100);
        text = TestUtil::pdfText(queue.outputFile());
    }
    QVERIFY2(Harness::hasLine(text, marker) && Harness::hasLine(text, u"服务器版"_s) && Harness::hasLine(text, u"2"_s)
            && !Harness::hasLine(text, u"1"_s),
        qPrintable(text + u'\n' + TestUtil::PdfQueue::queueState()));
    QCOMPARE(localVersion(korvane, Key), 2);
    QCOMPARE(localFile(korvane, Key + u".rmf"_s), mw.readFile(ServerFolder + Key + u".rmf"_s));

    // Upload the template changed locally: the server's number goes up and the local file follows.
    const QByteArray changed = Harness::templateBytes(u"修改版"_s);
    QVERIFY(korvane.folder().writeFile(LocalFolder + Key + u".rmf"_s, changed));
    QVERIFY(client.request(frame("upload", param(u"\"printType\":\"运单\",\"useRange\":\"标准\","_s)))
                .contains("\"result\":true"));
    QTRY_COMPARE_WITH_TIMEOUT(mw.version(ServerFolder + u"version.ini"_s, Key), 3, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(localVersion(korvane, Key), 3, 20000);
    QCOMPARE(mw.readFile(ServerFolder + Key + u".rmf"_s), changed);

    // Download the company folder: only the template that differs comes, with its server number.
    QVERIFY(mw.writeFile(ServerFolder + u"出库单-全部.rmf"_s, Harness::templateBytes(u"出库单"_s)));
    QVERIFY(TIniFile(mw.hostPath(ServerFolder + u"version.ini"_s)).writeInteger(u"version"_s, u"出库单-全部"_s, 5));
    QVERIFY(client.request(frame("down", param(QString()))).contains("\"result\":true"));
    QTRY_COMPARE_WITH_TIMEOUT(localVersion(korvane, u"出库单-全部"_s), 5, 60000);
    QCOMPARE(localFile(korvane, u"出库单-全部.rmf"_s), mw.readFile(ServerFolder + u"出库单-全部.rmf"_s));
    QCOMPARE(localVersion(korvane, Key), 3);

    QCOMPARE(korvane.messageBoxes(), QList<QByteArray>());
    QCOMPARE(korvane.errRecords(), QList<QStringList>());
}

QTEST_MAIN(TestTesslingKorvane)
#include "tst_tessling_korvane.moc"
