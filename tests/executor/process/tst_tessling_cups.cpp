// A stored print task printed by the real Tessling through the real CUPS queue PDFRAW (generic PDF driver
// writing to one file; scripts/start-cups.sh), read back with pdftotext.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace Harness;

class TestTesslingCups : public QObject
{
    Q_OBJECT

private slots:
    void printsOnTheBoundQueue();
};

void TestTesslingCups::printsOnTheBoundQueue()
{
    QProcess lpstat;
    lpstat.start(u"lpstat"_s, {u"-p"_s, u"PDFRAW"_s});
    QVERIFY2(lpstat.waitForFinished(10000) && lpstat.exitCode() == 0,
        "the CUPS queue PDFRAW is missing: run scripts/start-cups.sh");
    const QString out = qEnvironmentVariableIsEmpty("KORVANE_PDF_OUT") ? u"/tmp/korvane-pdf/out.pdf"_s
                                                                       : qEnvironmentVariable("KORVANE_PDF_OUT");
    // Jobs of every test land in one file: hold the queue's lock file while printing.
    QLockFile lock(out + u".lock"_s);
    lock.setStaleLockTime(0);
    QVERIFY2(lock.tryLock(300000), "another test holds the PDF queue");
    QFile::remove(out);

    TesslingCase run;
    QVERIFY(run.isValid());
    run.useRealPrinting();
    run.folder().writeFile(u"Report/物流/总公司/运单-标准.rmf"_s, templateBytes(u"运单标题"_s));
    QVERIFY(run.bindPrinter({u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s}, u"pdfraw"_s));
    const QString marker = u"收件人"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    TQBParcel parcel = taskParcel(0, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s);
    parcel.putDataSet(u"Dataset1"_s, nameRows({marker, u"第二行"_s}));
    const int id = run.storeTask(parcel);

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 1);
    QCOMPARE(run.printRows(), 0);

    QString text;
    for (int i = 0; i < 600 && !text.contains(marker); ++i) {
        QTest::qWait(100);
        if (QFileInfo(out).size() > 0) {
            QProcess pdftotext;
            pdftotext.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, out, u"-"_s});
            pdftotext.waitForFinished(10000);
            text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        }
    }
    if (!hasLine(text, marker)) {
        // Say what the queue did: a disabled queue or a job still pending explains a missing page.
        lpstat.start(u"lpstat"_s, {u"-p"_s, u"PDFRAW"_s, u"-o"_s, u"PDFRAW"_s});
        lpstat.waitForFinished(10000);
        QFAIL(qPrintable(u"printed text:\n"_s + text + u"\nqueue:\n"_s + QString::fromUtf8(lpstat.readAll())));
    }
    QVERIFY2(hasLine(text, u"运单标题"_s) && hasLine(text, u"第二行"_s), qPrintable(text));
}

QTEST_MAIN(TestTesslingCups)
#include "tst_tessling_cups.moc"
