// A stored print task printed by the real Tessling through the real CUPS queue PDFRAW (generic PDF driver
// writing to one file; scripts/start-cups.sh), read back with pdftotext.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"

#include <QFile>
#include <QFileInfo>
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
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));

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

    const QString text = queue.waitForText(marker);
    if (!hasLine(text, marker)) {
        // Say what the queue did: a disabled queue or a job still pending explains a missing page.
        QFAIL(qPrintable(u"printed text:\n"_s + text + u"\nqueue:\n"_s + TestUtil::PdfQueue::queueState()));
    }
    QVERIFY2(hasLine(text, u"运单标题"_s) && hasLine(text, u"第二行"_s), qPrintable(text));
}

QTEST_MAIN(TestTesslingCups)
#include "tst_tessling_cups.moc"
