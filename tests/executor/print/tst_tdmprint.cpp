#include "../../report/common/ReportTestData.h"
#include "data/parcel/TQBParcel.h"
#include "executor/print/TDMPrint.h"
#include "report/model/ReportTemplate.h"
#include "report/render/PreparedReport.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTDMPrint : public QObject
{
    Q_OBJECT

private slots:
    void settingsOfTheModule();
    void dataSourcePairs_data();
    void dataSourcePairs();
    void missingPacketFailsOnlyTemplatesThatUseIt();
    void reloadedPacketKeepsTheLink();
};

void TestTDMPrint::settingsOfTheModule()
{
    QVERIFY(!DMPrint);
    {
        TDMPrint module;
        QCOMPARE(DMPrint, &module);
        QCOMPARE(module.objectName(), u"DMPrint"_s);
        QCOMPARE(module.RMReport.dataset(), &module.DataSet1);
        QCOMPARE(module.RMReport.previewButtons(),
            TRMReport::pbZoom | TRMReport::pbLoad | TRMReport::pbSave | TRMReport::pbPrint | TRMReport::pbFind
                | TRMReport::pbPageSetup | TRMReport::pbExit | TRMReport::pbSaveToXLS);
        QVERIFY(module.RMReport.reportTemplate()->bands().isEmpty()); // no template until one is loaded
        QVERIFY(module.RMReport.fileName().isEmpty());
        for (int n = 1; n <= 10; ++n) {
            QVERIFY(!module.cds(n)->active());
            QCOMPARE(module.cds(n)->fieldCount(), 0);
        }
        QVERIFY(!module.cdsBind.active());
        QVERIFY(!module.cds(0) && !module.cds(11) && !module.dataSet(0) && !module.dataSet(11));
    }
    QVERIFY(!DMPrint);
}

void TestTDMPrint::dataSourcePairs_data()
{
    QTest::addColumn<int>("number");
    for (int n = 1; n <= 10; ++n) {
        QTest::addRow("DataSet%d", n) << n;
    }
}

void TestTDMPrint::dataSourcePairs()
{
    QFETCH(int, number);
    TDMPrint module;
    const QString name = u"DataSet%1"_s.arg(number);
    QCOMPARE(module.dataSet(number)->name(), name);
    QCOMPARE(module.dataSet(number)->dataSet(), module.cds(number));
    // Templates find the source by its bare name, in any case.
    QCOMPARE(module.RMReport.findDataSource(name.toLower()), module.dataSet(number));
}

void TestTDMPrint::missingPacketFailsOnlyTemplatesThatUseIt()
{
    TDMPrint module;
    TClientDataSet rows;
    QVERIFY(ReportTestData::fill(rows, {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, {{u"甲"_s, u"1"_s, u"2"_s}}));
    TQBParcel parcel;
    parcel.putDataSet(u"Dataset1"_s, rows);
    QVERIFY(parcel.getDataSet(u"Dataset1"_s, module.cds1));
    QVERIFY(!parcel.getDataSet(u"Dataset3"_s, module.cds3)); // absent item: cds3 stays closed and empty

    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/missingdata.rmf"_s), &error), qPrintable(error));
    QVERIFY(!module.RMReport.PrepareReport(&error));
    QCOMPARE(error, u"DataSet3: Missing data provider or data packet."_s);

    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Name"_s), QStringList {u"甲"_s});

    // Once the task carries Dataset3, the template that uses it prints its rows.
    TClientDataSet company;
    QVERIFY(ReportTestData::fill(company, {u"Company"_s}, {{u"岚禾物流"_s}}));
    parcel.putDataSet(u"Dataset3"_s, company);
    QVERIFY(parcel.getDataSet(u"Dataset3"_s, module.cds3));
    QVERIFY2(module.RMReport.LoadFromFile(TestUtil::fixture(u"report/missingdata.rmf"_s), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"Company"_s), QStringList {u"岚禾物流"_s});
}

void TestTDMPrint::reloadedPacketKeepsTheLink()
{
    // Loading a packet into cds1 keeps DataSet1 on it, whatever fields the new packet defines.
    TDMPrint module;
    TClientDataSet first;
    TClientDataSet second;
    QVERIFY(ReportTestData::fill(first, {u"Name"_s}, {{u"旧"_s}}));
    QVERIFY(ReportTestData::fill(second, {u"Title"_s}, {{u"新一"_s}, {u"新二"_s}}));
    QVERIFY(module.cds1.loadPacket(first.data()));
    QVERIFY(module.cds1.loadPacket(second.data()));
    QTemporaryDir dir;
    QFile file(dir.filePath(u"t.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"<KorvaneReport version=\"1\"><Band name=\"B\" bandType=\"MasterData\"><Memo name=\"T\" "
               u"text='[DataSet1.\"Title\"]'/></Band></KorvaneReport>"_s.toUtf8());
    file.close();
    QString error;
    QVERIFY2(module.RMReport.LoadFromFile(file.fileName(), &error), qPrintable(error));
    QVERIFY2(module.RMReport.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(module.RMReport.preparedReport(), u"T"_s), QStringList({u"新一"_s, u"新二"_s}));
}

QTEST_MAIN(TestTDMPrint)
#include "tst_tdmprint.moc"
