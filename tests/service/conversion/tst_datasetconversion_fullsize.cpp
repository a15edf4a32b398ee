// Data sets at the real cell limit: each takes seconds and a third of a gigabyte, so this runs apart from the
// other tests, one at a time (tst_datasetconversion checks the boundaries against a lowered limit).
#include "data/dataset/TClientDataSet.h"
#include "data/json/JsonValue.h"
#include "service/conversion/DataSetConversion.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace DataSetConversion;

class TestDataSetConversionFullSize : public QObject
{
    Q_OBJECT

private slots:
    void setAtTheLimitLoads_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("fields");
        QTest::addColumn<int>("records"); // index entries for "index"
        QTest::newRow("json") << u"json"_s << 5000 << 4000;
        QTest::newRow("index list") << u"index"_s << 199 << 100000;
    }

    void setAtTheLimitLoads()
    {
        QFETCH(QString, form);
        QFETCH(int, fields);
        QFETCH(int, records);
        QCOMPARE(maxDataSetCells(), MaxDataSetCells);
        QCOMPARE(qint64(form == u"json"_s ? fields : fields + 1) * records, MaxDataSetCells);

        // The first object names every field, the others are empty.
        QStringList keys;
        for (int f = 0; f < fields; ++f) {
            keys << u"\"F%1\":\"v\""_s.arg(f);
        }
        const int objects = form == u"json"_s ? records : 1;
        JsonValue array;
        QVERIFY(array.parse(u"[{"_s + keys.join(u',') + u"}"_s + u",{}"_s.repeated(objects - 1) + u"]"_s));
        TClientDataSet dataSet;
        QString loadError;
        QVERIFY2(cdsLoadJsonData(dataSet, array, loadError), qPrintable(loadError));
        if (form == u"index"_s) {
            ExpandIndexList(dataSet, u"1-%1"_s.arg(records));
        }
        QCOMPARE(dataSet.recordCount(), records);
        QCOMPARE(dataSet.fieldCount(), form == u"json"_s ? fields : fields + 1);
    }
};

QTEST_GUILESS_MAIN(TestDataSetConversionFullSize)
#include "tst_datasetconversion_fullsize.moc"
