/*
 * Checks that a default TReportData starts with every field empty, zero or inactive. It also
 * checks that dataSet maps indexes 1 to 10 onto Dataset1 to Dataset10 through both its const and
 * non-const overloads.
 */
#include "store/TReportData.h"

#include <QTest>

class TestTReportData : public QObject
{
    Q_OBJECT

private slots:
    void freshRecordIsEmpty();
    void dataSetByIndex();
};

void TestTReportData::freshRecordIsEmpty()
{
    const TReportData data;
    QVERIFY(data.PictureUploadParams.isEmpty());
    QCOMPARE(data.ReportOperator, 0);
    QVERIFY(data.ProductName.isEmpty() && data.TotalCompany.isEmpty() && data.Operator.isEmpty());
    QVERIFY(data.ReportSetPrinter.isEmpty() && data.PrintType.isEmpty() && data.UseRange.isEmpty());
    QCOMPARE(data.PrintNumber, 0);
    QVERIFY(data.Printer.isEmpty());
    QVERIFY(!data.ExportExcel);
    QVERIFY(data.ReportFileList.isEmpty());
    // PrintTypeList is checked along with the ten numbered data sets, although dataSet cannot
    // reach it by index.
    for (const TClientDataSet* set : {&data.Dataset1,
             &data.Dataset2,
             &data.Dataset3,
             &data.Dataset4,
             &data.Dataset5,
             &data.Dataset6,
             &data.Dataset7,
             &data.Dataset8,
             &data.Dataset9,
             &data.Dataset10,
             &data.PrintTypeList}) {
        QVERIFY(!set->active());
        QCOMPARE(set->fieldCount(), 0);
        QVERIFY(set->isEmpty());
    }
}

void TestTReportData::dataSetByIndex()
{
    TReportData data;
    const TClientDataSet* expected[] = {&data.Dataset1,
        &data.Dataset2,
        &data.Dataset3,
        &data.Dataset4,
        &data.Dataset5,
        &data.Dataset6,
        &data.Dataset7,
        &data.Dataset8,
        &data.Dataset9,
        &data.Dataset10};
    for (int i = 1; i <= 10; ++i) {
        // Comparing addresses proves that dataSet returns the member itself; for example, index 3
        // gives &data.Dataset3.
        QCOMPARE(data.dataSet(i), expected[i - 1]);
        QCOMPARE(std::as_const(data).dataSet(i), expected[i - 1]);
    }
    // Indexes just outside 1 to 10 give a null pointer.
    QCOMPARE(data.dataSet(0), nullptr);
    QCOMPARE(data.dataSet(11), nullptr);
}

QTEST_GUILESS_MAIN(TestTReportData)
#include "tst_treportdata.moc"
