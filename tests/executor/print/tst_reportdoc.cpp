// The example template of the report authors' page (docs/report-format.md), printed by the real Tessling: once
// on the real CUPS queue PDFRAW and read back with pdftotext, and through the print seam with the data sources
// spelt as authors may write them.
#include "../../executor/process/TesslingHarness.h"
#include "../../report/common/ReportTestData.h"
#include "data/dataset/TClientDataSet.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace Harness;

class TestReportDoc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exampleOnTheQueue();
    void sourceSpellings_data();
    void sourceSpellings();

private:
    /// A delivery-note task over the documented data: goods lines @p firstName and 胶带, order FH-001.
    TQBParcel exampleTask(const QString& firstName, int copies) const;

    QString m_example;
};

void TestReportDoc::initTestCase()
{
    QFile page(QStringLiteral(KORVANE_SOURCE_DIR "/docs/report-format.md"));
    QVERIFY2(page.open(QIODevice::ReadOnly), "docs/report-format.md is missing");
    const QString text = QString::fromUtf8(page.readAll());
    const auto match =
        QRegularExpression(u"```xml\\n(.*?)```"_s, QRegularExpression::DotMatchesEverythingOption).match(text);
    QVERIFY2(match.hasMatch(), "the page has no xml block");
    m_example = match.captured(1);
}

TQBParcel TestReportDoc::exampleTask(const QString& firstName, int copies) const
{
    TQBParcel parcel = taskParcel(0, u"物流"_s, u"总公司"_s, u"发货单"_s, u"标准"_s, copies);
    TClientDataSet lines;
    TClientDataSet order;
    ReportTestData::fill(
        lines, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{firstName, u"2"_s, u"3.5"_s}, {u"胶带"_s, u"1"_s, u"8"_s}});
    ReportTestData::fill(order, {u"OrderNo"_s, u"Customer"_s}, {{u"FH-001"_s, u"岚禾物流"_s}});
    parcel.putDataSet(u"Dataset1"_s, lines);
    parcel.putDataSet(u"Dataset2"_s, order);
    return parcel;
}

void TestReportDoc::exampleOnTheQueue()
{
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));

    TesslingCase run;
    QVERIFY(run.isValid());
    run.useRealPrinting();
    run.folder().writeFile(u"Report/物流/总公司/发货单-标准.rmf"_s, m_example.toUtf8());
    QVERIFY(run.bindPrinter({u"物流"_s, u"总公司"_s, u"发货单"_s, u"标准"_s}, u"PDFRAW"_s));
    const QString marker = u"纸箱"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const int id = run.storeTask(exampleTask(marker, 1));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.boxes(), QStringList());
    const QString text = queue.waitForText(marker);
    if (!text.contains(marker)) {
        QFAIL(qPrintable(u"printed text:\n"_s + text + u"\nqueue:\n"_s + TestUtil::PdfQueue::queueState()));
    }
    // The page as the documentation shows it.
    for (const QString& line :
        {u"发货单"_s, u"单号：FH-001 客户：岚禾物流"_s, u"3.50"_s, u"8.00"_s, u"合计数量：3"_s, u"第1页 共1页"_s}) {
        QVERIFY2(text.simplified().contains(line), qPrintable(line + u" not in:\n"_s + text));
    }
    QCOMPARE(text.count(u'\f'), 1);
}

void TestReportDoc::sourceSpellings_data()
{
    QTest::addColumn<QString>("source"); // replaces "DataSet" in the example's names

    QTest::newRow("bare names") << u"DataSet"_s;
    QTest::newRow("with the module") << u"DMPrint.DataSet"_s;
    QTest::newRow("with the module in lower case") << u"dmprint.dataset"_s;
}

void TestReportDoc::sourceSpellings()
{
    // Two copies: each job carries its number in the memo PrintNumber and every row of both data sets.
    QFETCH(QString, source);
    TesslingCase run;
    QVERIFY(run.isValid());
    QString example = m_example;
    example.replace(u"DataSet"_s, source);
    run.folder().writeFile(u"Report/物流/总公司/发货单-标准.rmf"_s, example.toUtf8());
    const int id = run.storeTask(exampleTask(u"纸箱"_s, 2));

    QCOMPARE(run.run(run.taskLine(id)), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.jobs().size(), 2);
    for (int job = 0; job < 2; ++job) {
        const QString text = run.pdfText(job + 1).simplified();
        for (const QString& part :
            {u"单号：FH-001 客户：岚禾物流 %1"_s.arg(job + 1), u"纸箱"_s, u"胶带"_s, u"合计数量：3"_s}) {
            QVERIFY2(text.contains(part), qPrintable(part + u" not in:\n"_s + text));
        }
    }
}

QTEST_MAIN(TestReportDoc)
#include "tst_reportdoc.moc"
