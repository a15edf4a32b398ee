// Figures of the local store: error records, task round trips and reading a large result set.
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "platform/core/AppPaths.h"
#include "store/TdmDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace
{

void report(const char* what, qint64 count, qint64 elapsedMs)
{
    // Zero elapsed milliseconds count as 1 to avoid dividing by zero; for example, 500 items in 0
    // ms print 500000 /s.
    const double seconds = qMax<qint64>(elapsedMs, 1) / 1000.0;
    std::printf("%-40s %8lld in %7lld ms  %12.0f /s\n",
        what,
        static_cast<long long>(count),
        static_cast<long long>(elapsedMs),
        count / seconds);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    // Copies the database named at build time by KORVANE_DELIVERED_DB into a temporary folder, so
    // every write lands in a throwaway copy.
    if (!folder.isValid() || !QFile::copy(QStringLiteral(KORVANE_DELIVERED_DB), folder.filePath(u"Korvane.db"_s))) {
        std::fprintf(stderr, "cannot prepare a program folder with the delivered database\n");
        return 1;
    }
    // Set before TdmDatabase is constructed and reset to empty before exit.
    AppPaths::setProgramDirForTesting(folder.path());
    TdmDatabase db;
    if (!db.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.openError()));
        return 1;
    }

    QElapsedTimer timer;
    constexpr int Records = 2000;
    timer.start();
    for (int i = 0; i < Records; ++i) {
        db.WriteErrRecord(u"WMS"_s,
            u"总公司"_s,
            u"admin"_s,
            u"TReportManage.AddTask"_s,
            u"保存报表数据失败，报错："_s + QString::number(i));
    }
    report("WriteErrRecord (one commit each)", Records, timer.elapsed());

    constexpr int Tasks = 500;
    // The same parcel is stored for every task, and the returned ids are kept so the load timing
    // reads back exactly these tasks.
    TQBParcel parcel;
    parcel.putInteger(u"ReportOperator"_s, 0);
    parcel.putText(u"ProductName"_s, u"WMS"_s);
    QList<int> ids;
    timer.restart();
    for (int i = 0; i < Tasks; ++i) {
        ids.append(db.AddPrintTask(parcel));
    }
    report("AddPrintTask", Tasks, timer.elapsed());
    timer.restart();
    for (int id : ids) {
        TQBParcel loaded;
        db.LoadPrintTask(id, loaded);
    }
    report("LoadPrintTask", Tasks, timer.elapsed());

    constexpr int Rows = 100000;
    db.ExecSQL(u"CREATE TABLE BenchRows (ID INTEGER, Name TEXT, Amount REAL, Stamp DATETIME)"_s);
    timer.restart();
    // One explicit transaction around all 100000 inserts, in contrast to WriteErrRecord's commit
    // per record above.
    db.ExecSQL(u"BEGIN"_s);
    for (int i = 0; i < Rows; ++i) {
        db.ExecSQL(u"INSERT INTO BenchRows VALUES ("_s + QString::number(i) + u", 'name "_s + QString::number(i)
            + u"', 1.5, '2024-01-31 08:05:09')"_s);
    }
    db.ExecSQL(u"COMMIT"_s);
    report("ExecSQL insert (one transaction)", Rows, timer.elapsed());
    TClientDataSet set;
    timer.restart();
    db.OpenSQL(u"SELECT * FROM BenchRows"_s, set);
    // The count is taken from the data set, so it is the number of rows actually loaded.
    report("OpenSQL rows into a data set", set.recordCount(), timer.elapsed());

    AppPaths::setProgramDirForTesting(QString());
    return 0;
}
