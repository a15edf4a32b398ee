#include "../common/ReportTestData.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"
#include "util/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

/// Prints through the real CUPS queue PDFRAW (generic PDF driver writing to a file; scripts/start-cups.sh) and
/// reads the text back. Jobs of all tests land in one file, so the case holds a lock file while it prints.
class TestReportCups : public QObject
{
    Q_OBJECT

private slots:
    void printsOneJobWithChineseText();
};

void TestReportCups::printsOneJobWithChineseText()
{
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));
    const QString out = queue.outputFile();

    TClientDataSet cds1;
    const QString marker = QUuid::createUuid().toString(QUuid::Id128).left(12);
    QVERIFY(ReportTestData::fill(cds1,
        {u"Name"_s, u"Qty:n"_s, u"Price:n"_s},
        {{u"打印测试"_s + marker, u"2"_s, u"3.5"_s}, {u"第二行中文"_s, u"1"_s, u"8"_s}}));
    TRMDBDataSet source(u"DataSet1"_s, &cds1);
    TRMReport report;
    report.addDataSource(&source);
    report.setDataset(&source);
    QString error;
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    report.setShowPrintDialog(false);

    report.setPrinterName(u"PDFRAW"_s);
    QVERIFY2(report.PrintReport(&error), qPrintable(error));

    QString text = queue.waitForText(marker, true);
    QVERIFY2(text.contains(u"打印测试"_s + marker), qPrintable(text));
    for (const QString& expected : {u"商品清单"_s, u"第二行中文"_s, u"第1页 共1页"_s, u"合计数量：3"_s}) {
        QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text));
    }
    QCOMPARE(text.count(u'\f'), 1); // one page in one job

    // The job is titled after the template.
    QProcess pdfinfo;
    pdfinfo.start(u"pdfinfo"_s, {out});
    QVERIFY(pdfinfo.waitForFinished(10000));
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    QVERIFY2(info.contains(QRegularExpression(u"^Title:\\s+list$"_s, QRegularExpression::MultilineOption)),
        qPrintable(info));

    // A template's printer that this workstation lacks prints on the default printer.
    QProcess lpstatDefault;
    lpstatDefault.start(u"lpstat"_s, {u"-d"_s});
    QVERIFY(lpstatDefault.waitForFinished(10000));
    if (QString::fromUtf8(lpstatDefault.readAllStandardOutput()).trimmed().endsWith(u": PDFRAW"_s)) {
        queue.clear();
        QVERIFY(report.FindMemo(u"Memo_Title"_s));
        report.FindMemo(u"Memo_Title"_s)->setText(u"别处的打印机"_s);
        report.setPrinterName(u"打印机在别的电脑上"_s);
        QVERIFY2(report.PrintReport(&error), qPrintable(error));
        text = queue.waitForText(u"别处的打印机"_s, true);
        QVERIFY2(text.contains(u"别处的打印机"_s), qPrintable(text));
    }
}

QTEST_MAIN(TestReportCups)
#include "tst_reportcups.moc"
