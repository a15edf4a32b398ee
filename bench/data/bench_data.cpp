// bench_data: builds a data set of 100,000 rows x 10 fields of mixed types and times the packet and
// parcel round trips. Prints rows/s, packet sizes and peak memory. Usage: bench_data [rows]

#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace
{

// Returns the peak resident size of this process so far. On Linux, getrusage gives ru_maxrss in
// kilobytes, so the callers divide by 1024 to get MB. The value never falls, so each report shows
// the high-water mark up to that step, not that step's own use.
long peakRssKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void report(const char* step, qint64 ns, int rows, qsizetype bytes = -1)
{
    const double seconds = double(ns) / 1e9;
    // A zero duration prints 0 rows/s instead of dividing by zero. For example, 100,000 rows in
    // 250 ms gives 400000 rows/s. The bytes column appears only when bytes is not the default -1.
    std::printf("%-28s %9.1f ms %12.0f rows/s", step, seconds * 1000, seconds > 0 ? rows / seconds : 0.0);
    if (bytes >= 0) {
        std::printf(" %9.2f MB", double(bytes) / (1024.0 * 1024.0));
    }
    std::printf("   peak %7.1f MB\n", double(peakRssKb()) / 1024.0);
    // Flushes stdout so each row shows before the next step, which may take long, begins.
    std::fflush(stdout);
}

// Adds ten fields of different types, then appends rows whose values come only from the row index,
// so every run builds the same data. The column numbers passed to setValue follow the order of the
// addFieldDef calls.
TClientDataSet buildSet(int rows)
{
    TClientDataSet set;
    set.addFieldDef(u"ID"_s, FieldType::Integer);
    set.addFieldDef(u"CODE"_s, FieldType::String, 20);
    set.addFieldDef(u"NAME"_s, FieldType::String, 40);
    set.addFieldDef(u"AMOUNT"_s, FieldType::Float);
    set.addFieldDef(u"PRICE"_s, FieldType::Currency);
    set.addFieldDef(u"QTY"_s, FieldType::SmallInt);
    set.addFieldDef(u"PAID"_s, FieldType::Boolean);
    set.addFieldDef(u"DAY"_s, FieldType::Date);
    set.addFieldDef(u"STAMP"_s, FieldType::DateTime);
    set.addFieldDef(u"NOTE"_s, FieldType::String, 100);
    set.createDataSet();
    const QDate base(2024, 1, 1);
    // Mixed CJK text, an ampersand and double quotes exercise the escaping of text in the packets.
    const QStringList names {u"宁波岚禾物流有限公司"_s, u"Zhang San & Sons"_s, u"上海分拨中心 \"B\""_s, u"客户"_s};
    for (int i = 0; i < rows; ++i) {
        set.append();
        set.setValue(0, i);
        set.setValue(1, u"WB%1"_s.arg(i, 10, 10, QChar(u'0')));
        set.setValue(2, names.at(i % names.size()));
        set.setValue(3, i * 1.25);
        // Cycles through 0.00 to 9.99. For example, i = 1234 gives 234 / 100.0 = 2.34.
        set.setValue(4, (i % 1000) / 100.0);
        // Keeps QTY between 0 and 29999.
        set.setValue(5, i % 30000);
        set.setValue(6, i % 2 == 0);
        set.setValue(7, base.addDays(i % 365));
        set.setValue(8, QDateTime(base.addDays(i % 365), QTime(i % 24, i % 60, i % 60)));
        // Rows whose index divides by 3 leave NOTE unset, so the packets also carry an empty
        // field. The other rows hold angle brackets and a line break.
        if (i % 3 != 0) {
            set.setValue(9, u"备注 <%1> line\nnext"_s.arg(i));
        }
        set.post();
    }
    return set;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument becomes 0 rows through toInt.
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    std::printf("bench_data: %d rows x 10 fields (peak before: %.1f MB)\n", rows, double(peakRssKb()) / 1024.0);
    QElapsedTimer timer;

    timer.start();
    TClientDataSet set = buildSet(rows);
    report("build (append/setValue/post)", timer.nsecsElapsed(), rows);

    timer.restart();
    const QByteArray xml = set.xmlData();
    report("XML packet write", timer.nsecsElapsed(), rows, xml.size());

    TClientDataSet fromXml;
    QString error;
    timer.restart();
    // A read fails either when setXmlData reports an error or when the row count differs from
    // rows. Either way the program ends with exit code 1.
    if (!fromXml.setXmlData(xml, &error) || fromXml.recordCount() != rows) {
        std::printf("XML packet read failed: %s\n", qPrintable(error));
        return 1;
    }
    report("XML packet read", timer.nsecsElapsed(), rows, xml.size());

    timer.restart();
    const QByteArray binary = set.data();
    report("binary packet write", timer.nsecsElapsed(), rows, binary.size());

    TClientDataSet fromBinary;
    timer.restart();
    if (!fromBinary.setData(binary, &error) || fromBinary.recordCount() != rows) {
        std::printf("binary packet read failed: %s\n", qPrintable(error));
        return 1;
    }
    report("binary packet read", timer.nsecsElapsed(), rows, binary.size());

    QTemporaryDir dir;
    const QString path = dir.filePath(u"task.data"_s);
    timer.restart();
    // The timing covers building the parcel with a handle, a print type and the whole data set, as
    // well as saving it.
    TQBParcel parcel;
    parcel.putInteger(u"Handle"_s, 1);
    parcel.putText(u"PrintType"_s, u"运单"_s);
    parcel.putDataSet(u"Dataset1"_s, set);
    if (!parcel.saveToFile(path)) {
        std::printf("parcel save failed\n");
        return 1;
    }
    report("parcel build + save", timer.nsecsElapsed(), rows, QFileInfo(path).size());

    timer.restart();
    TQBParcel loaded;
    TClientDataSet fromParcel;
    if (!loaded.loadFromFile(path) || !loaded.getDataSet(u"Dataset1"_s, fromParcel)
        || fromParcel.recordCount() != rows) {
        std::printf("parcel load failed\n");
        return 1;
    }
    report("parcel load + data set", timer.nsecsElapsed(), rows);

    timer.restart();
    // Runs last, after every packet and the parcel were written from the set in append order. The
    // step label names AMOUNT as descending.
    set.setIndex({u"NAME"_s, u"AMOUNT"_s}, {u"AMOUNT"_s}, true);
    report("index NAME, AMOUNT desc", timer.nsecsElapsed(), rows);

    std::printf("peak memory: %.1f MB\n", double(peakRssKb()) / 1024.0);
    return 0;
}
