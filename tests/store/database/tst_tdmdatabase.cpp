/*
 * Checks TdmDatabase against a real SQLite file in a temporary program folder. ProgramDir installs
 * the delivered database there and points AppPaths at it for its lifetime, so each test builds one
 * before any TdmDatabase; RawDb opens the same file through the plain SQLite API to prepare states
 * before the module starts and to read back what it wrote. The slots cover the schema check run at
 * construction, behaviour when the file is missing or is not a database, the OpenSQL, ExecSQL and
 * ExecSQLRows wrappers, writing and clearing the error log, and print tasks stored as a parcel
 * file under temp plus a print row, including their IDs across connections and threads.
 */
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "platform/core/AppPaths.h"
#include "store/TdmDatabase.h"
#include "util/TestUtil.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

/// A temporary program folder that AppPaths answers, with or without the delivered database.
class ProgramDir
{
public:
    // The database is installed only when asked; without it m_ok stays true, so ok() then depends
    // on the folder alone.
    explicit ProgramDir(bool withDatabase = true)
    {
        if (withDatabase) {
            m_ok = m_folder.installDatabase();
        }
        // Set last, so that AppPaths already points at the folder when a test builds its
        // TdmDatabase.
        AppPaths::setProgramDirForTesting(m_folder.path());
    }
    ~ProgramDir()
    {
        // Cleared on destruction, so later tests do not see a removed folder.
        AppPaths::setProgramDirForTesting(QString());
    }
    bool ok() const
    {
        // False if installing the database failed or the temporary folder could not be made.
        return m_ok && m_folder.isValid();
    }
    QString path() const
    {
        return m_folder.path();
    }
    QString file(const QString& relative) const
    {
        return m_folder.filePath(relative);
    }
    QString db() const
    {
        // The file the module opens; RawDb and the checks use the same path.
        return file(u"Korvane.db"_s);
    }

private:
    TestUtil::ProgramFolder m_folder;
    bool m_ok = true;
};

/// Direct access to the file, beside the module: what another program (or a person) would see.
class RawDb
{
public:
    explicit RawDb(const QString& path)
    {
        // Opened without SQLITE_OPEN_CREATE, so a missing file is not created here; the result is
        // not checked, and later calls simply fail.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to ten seconds on locks held by the module's own connection instead of failing
        // at once with a busy error.
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~RawDb()
    {
        sqlite3_close_v2(m_db);
    }
    bool exec(const QString& sql)
    {
        // True only for SQLITE_OK; the error text is dropped.
        return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    /// @return the rows of a query, each column as text ("<null>" for NULL); empty on error.
    QList<QStringList> rows(const QString& sql)
    {
        QList<QStringList> result;
        sqlite3_stmt* stmt = nullptr;
        // The length -1 makes SQLite read up to the terminating NUL that utf16() provides.
        if (sqlite3_prepare16_v2(m_db, sql.utf16(), -1, &stmt, nullptr) != SQLITE_OK) {
            return result;
        }
        // If a step fails, the rows read so far are still returned.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.append(u"<null>"_s);
                } else {
                    const void* text = sqlite3_column_text16(stmt, c);
                    // column_bytes16 counts bytes, so halving gives the QChar count; the explicit
                    // length keeps embedded NULs, which the error-log tests store.
                    row.append(QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(stmt, c) / 2));
                }
            }
            result.append(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }
    QString scalar(const QString& sql)
    {
        const QList<QStringList> r = rows(sql);
        // Empty QString when there are no rows or the query failed.
        return r.isEmpty() ? QString() : r.first().value(0);
    }
    bool hasTable(const QString& name)
    {
        // Counts the tables with exactly that name; "1" means the table is there.
        return scalar(u"SELECT count(*) FROM sqlite_master WHERE type='table' AND name='"_s + name + u"'"_s) == u"1"_s;
    }

private:
    sqlite3* m_db = nullptr;
};

// The "yyyy-MM-dd hh:mm:ss" form expected in changeTime, ErrTime and add_time; anchored, so any
// extra text fails.
const QRegularExpression StampPattern(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"_s);

// ProductName carries the marker, so a loaded task can be matched to the one that was stored.
TQBParcel taskParcel(const QString& marker)
{
    TQBParcel parcel;
    parcel.putInteger(u"ReportOperator"_s, 0);
    parcel.putText(u"ProductName"_s, marker);
    parcel.putText(u"TotalCompany"_s, u"总公司"_s);
    parcel.putBoolean(u"ExportExcel"_s, true);
    return parcel;
}

/// A small data set that a failed OpenSQL must leave exactly as it is.
TClientDataSet markerDataSet()
{
    // One field and one row holding "untouched", so any change a failed call makes shows up.
    TClientDataSet set;
    set.addFieldDef(u"Marker"_s, FieldType::WideString, 20);
    set.createDataSet();
    set.append();
    set.setText(0, u"untouched"_s);
    set.post();
    return set;
}

/// @return how many descriptors of this process have @p path (or its journal) open.
int openHandlesTo(const QString& path)
{
    // The canonical path makes links from /proc compare equal; prefix matching also counts the
    // journal file beside the database.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    // Linux only: each entry is a symbolic link to what that descriptor has open.
    const QFileInfoList links = QDir(u"/proc/self/fd"_s).entryInfoList(QDir::AllEntries | QDir::System);
    for (const QFileInfo& link : links) {
        if (link.symLinkTarget().startsWith(target)) {
            ++count;
        }
    }
    return count;
}

QString fileOfTask(RawDb& raw, int id)
{
    // Empty when no row has that ID.
    return raw.scalar(u"SELECT data_path FROM print WHERE ID = "_s + QString::number(id));
}

} // namespace

// Each slot builds its own ProgramDir, so no database state crosses from one test to the next.
class TestTdmDatabase : public QObject
{
    Q_OBJECT

private slots:
    // schema check at creation
    void schemaCheck_data();
    void schemaCheck();
    void secondStartChangesNothing();
    void unusableDatabase_data();
    void unusableDatabase();

    // SQL wrappers
    void failedStatementsLeaveTargetAndCount_data();
    void failedStatementsLeaveTargetAndCount();
    void execSqlCountsRowsAndComparesBindingsIgnoringCase();
    void openSqlTypesFieldsAndNamesEqualColumns();

    // error log
    void writeErrRecordStoresValuesUnchanged_data();
    void writeErrRecordStoresValuesUnchanged();
    void clearErrRecordByWholeCalendarDays();

    // task rows and files
    void addPrintTaskNamesAndStoresFile();
    void addPrintTaskDrawsAgainWhenNameIsTaken();
    void addPrintTaskUnwritableFolderStoresNothing_data();
    void addPrintTaskUnwritableFolderStoresNothing();
    void taskIdsIncreaseAndAreNeverReused();
    void loadPrintTask_data();
    void loadPrintTask();
    void concurrentErrorRecordsAndTasksKeepTheirIds();
};

// --- schema check ---------------------------------------------------------------------------------------

void TestTdmDatabase::schemaCheck_data()
{
    // SQL run on the raw file before the module opens it.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("expectedVersionRows"); // "version|changeTime", changeTime "<stamp>" = now
    QTest::addColumn<bool>("printExpected");
    QTest::addColumn<QString>("printDefinitionHas");

    // The delivered file has neither version nor print; one start creates version, brings it to 1
    // with a fresh stamp and creates print with an AUTOINCREMENT key.
    QTest::newRow("delivered file: version created and upgraded in one start")
        << QStringList() << QStringList {u"1|<stamp>"_s} << true << u"AUTOINCREMENT"_s;
    // At version 1 the check leaves the file as it is and creates no print table.
    QTest::newRow("version 1: nothing changes")
        << QStringList {u"CREATE TABLE version (version INTEGER NOT NULL, changeTime VARCHAR(50))"_s,
               u"INSERT INTO version VALUES (1, '2020-01-02 03:04:05')"_s}
        << QStringList {u"1|2020-01-02 03:04:05"_s} << false << QString();
    // Version 0 with an existing print table: the old definition with oldColumn is kept and the
    // version is not raised.
    QTest::newRow("version 0 with print present: stays 0, print kept")
        << QStringList {u"CREATE TABLE version (version INTEGER NOT NULL, changeTime VARCHAR(50))"_s,
               u"INSERT INTO version VALUES (0, '')"_s,
               u"CREATE TABLE print (ID INTEGER PRIMARY KEY, data_path TEXT, oldColumn TEXT)"_s}
        << QStringList {u"0|"_s} << true << u"oldColumn"_s;
    // With an empty version table, print is still created but no version row is written.
    QTest::newRow("empty version table: print created, table stays empty")
        << QStringList {u"CREATE TABLE version (version INTEGER NOT NULL, changeTime VARCHAR(50))"_s} << QStringList()
        << true << u"AUTOINCREMENT"_s;
    QTest::newRow("higher version: nothing changes")
        << QStringList {u"CREATE TABLE version (version INTEGER NOT NULL, changeTime VARCHAR(50))"_s,
               u"INSERT INTO version VALUES (7, 'x')"_s}
        << QStringList {u"7|x"_s} << false << QString();
}

void TestTdmDatabase::schemaCheck()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, expectedVersionRows);
    QFETCH(bool, printExpected);
    QFETCH(QString, printDefinitionHas);

    // The delivered file must hold neither table before setup, so each row alone decides what
    // exists.
    ProgramDir dir;
    QVERIFY(dir.ok());
    {
        RawDb raw(dir.db());
        QVERIFY(!raw.hasTable(u"version"_s));
        QVERIFY(!raw.hasTable(u"print"_s));
        for (const QString& sql : setup) {
            QVERIFY2(raw.exec(sql), qPrintable(sql));
        }
    }

    TdmDatabase db;
    QVERIFY2(db.isOpen(), qPrintable(db.openError()));
    QVERIFY(db.openError().isEmpty());

    RawDb raw(dir.db());
    QStringList versionRows;
    for (const QStringList& row : raw.rows(u"SELECT version, changeTime FROM version"_s)) {
        QString changeTime = row.value(1);
        // The stamp is replaced only when the row expects "<stamp>"; the fixed '2020-01-02
        // 03:04:05' of the version 1 row also matches the pattern but must come back literally.
        if (StampPattern.match(changeTime).hasMatch() && expectedVersionRows.value(0).endsWith(u"<stamp>"_s)) {
            changeTime = u"<stamp>"_s;
        }
        versionRows.append(row.value(0) + u'|' + changeTime);
    }
    QCOMPARE(versionRows, expectedVersionRows);
    QCOMPARE(raw.hasTable(u"print"_s), printExpected);
    if (!printDefinitionHas.isEmpty()) {
        const QString definition = raw.scalar(u"SELECT sql FROM sqlite_master WHERE name = 'print'"_s);
        QVERIFY2(definition.contains(printDefinitionHas), qPrintable(definition));
    }
    // The delivered tables are never touched by the check.
    QVERIFY(raw.hasTable(u"ErrRecord"_s));
    QVERIFY(raw.hasTable(u"ReportBind"_s));
}

void TestTdmDatabase::secondStartChangesNothing()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    {
        // The first start creates and stamps the version row; the scope closes it before the stamp
        // is overwritten.
        TdmDatabase first;
        QVERIFY(first.isOpen());
    }
    RawDb raw(dir.db());
    // A value no start would write, so any rewrite by the second start shows.
    QVERIFY(raw.exec(u"UPDATE version SET changeTime = 'first start'"_s));
    {
        TdmDatabase second;
        QVERIFY(second.isOpen());
    }
    // Version 1 with the marker still in place proves the second start wrote nothing.
    QCOMPARE(raw.rows(u"SELECT version, changeTime FROM version"_s), (QList<QStringList> {{u"1"_s, u"first start"_s}}));
}

void TestTdmDatabase::unusableDatabase_data()
{
    QTest::addColumn<QByteArray>("fileContent"); // empty: no file at all

    QTest::newRow("file missing") << QByteArray();
    // A plain text file of several kilobytes in place of the database.
    QTest::newRow("file is not a database") << QByteArray("this is no SQLite file, just some text\n").repeated(200);
}

void TestTdmDatabase::unusableDatabase()
{
    QFETCH(QByteArray, fileContent);

    // Without the delivered file; a file is written only for the second row.
    ProgramDir dir(false);
    if (!fileContent.isEmpty()) {
        QFile file(dir.db());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent);
    }

    TdmDatabase db;
    QVERIFY(!db.isOpen());
    // The open error must name the database file.
    QVERIFY2(db.openError().contains(u"Korvane.db"_s), qPrintable(db.openError()));
    QCOMPARE(QFileInfo::exists(dir.db()), !fileContent.isEmpty()); // never created

    // Each call on a module that did not open must fail without touching its outputs: the data set
    // keeps its marker and rows keeps -7.
    TClientDataSet target = markerDataSet();
    QString error;
    QVERIFY(!db.OpenSQL(u"SELECT 1"_s, target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(target.text(0), u"untouched"_s);
    int rows = -7;
    QVERIFY(!db.ExecSQLRows(u"DELETE FROM ErrRecord"_s, rows));
    QCOMPARE(rows, -7);
    QVERIFY(!db.ExecSQL(u"DELETE FROM ErrRecord"_s));
    // The error-log calls return nothing; here they must neither throw nor create the file.
    db.WriteErrRecord(u"p"_s, u"c"_s, u"o"_s, u"t"_s, u"i"_s);
    db.ClearErrRecord(30);

    TQBParcel parcel;
    // The task calls report failure by throwing EDatabaseError rather than by a return value.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.LoadPrintTask(1, parcel));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.AddPrintTask(taskParcel(u"x"_s)));
    // No task file is left behind for a task that could not be stored.
    QVERIFY(QDir(dir.file(u"temp"_s)).isEmpty());
    // A missing file stays missing, and a foreign file keeps every byte.
    if (fileContent.isEmpty()) {
        QVERIFY(!QFileInfo::exists(dir.db()));
    } else {
        QFile file(dir.db());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileContent);
    }
}

// --- SQL wrappers --------------------------------------------------------------------------------------

void TestTdmDatabase::failedStatementsLeaveTargetAndCount_data()
{
    QTest::addColumn<QString>("sql");

    // Each statement below must fail in all three wrappers.
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks and control characters") << u"  \t\r\n "_s;
    QTest::newRow("comment only") << u"-- nothing"_s;
    QTest::newRow("unknown table") << u"SELECT * FROM NoSuchTable"_s;
    QTest::newRow("syntax error") << u"SELEC ProductName FROM ErrRecord"_s;
    QTest::newRow("unterminated literal") << u"SELECT 'abc FROM ErrRecord"_s;
    // Only one statement per call: the DELETE after it must never run, which the ErrRecord count
    // at the end checks.
    QTest::newRow("second statement refused") << u"SELECT 1; DELETE FROM ErrRecord"_s;
    // The u""_s literal keeps the NUL and everything after it, so the wrapper must not stop at the
    // NUL and run only the first part.
    QTest::newRow("NUL outside a literal") << u"SELECT 1 FROM ErrRecord WHERE 1 = 1\0; DELETE FROM ErrRecord"_s;
}

void TestTdmDatabase::failedStatementsLeaveTargetAndCount()
{
    QFETCH(QString, sql);

    ProgramDir dir;
    QVERIFY(dir.ok());
    // Kept on the heap so it can be destroyed mid-test and the open descriptors counted before and
    // after.
    auto db = std::make_unique<TdmDatabase>();
    QVERIFY(db->isOpen());
    // One row that the DELETE statements in the data would remove if any of them ran.
    db->WriteErrRecord(u"p"_s, u"c"_s, u"o"_s, u"t"_s, u"keep me"_s);

    TClientDataSet target = markerDataSet();
    QString error;
    QVERIFY(!db->OpenSQL(sql, target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(target.fieldCount(), 1);
    QCOMPARE(target.recordCount(), 1);
    QCOMPARE(target.text(0), u"untouched"_s);

    // Sentinel: a failed call must not write the count.
    int rows = -7;
    error.clear();
    QVERIFY(!db->ExecSQLRows(sql, rows, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(rows, -7);
    QVERIFY(!db->ExecSQL(sql));

    // A failed statement leaves nothing behind that would keep the file open once the module is gone.
    QVERIFY(openHandlesTo(dir.db()) > 0);
    // Destroying the module must close every descriptor to the file and its journal.
    db.reset();
    QCOMPARE(openHandlesTo(dir.db()), 0);

    RawDb raw(dir.db());
    // Still one row: no part of any failed statement changed the table.
    QCOMPARE(raw.scalar(u"SELECT count(*) FROM ErrRecord"_s), u"1"_s);
}

void TestTdmDatabase::execSqlCountsRowsAndComparesBindingsIgnoringCase()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;

    // Padded with runs of blanks, which the wrapper must accept as they are.
    const QString insert =
        u"INSERT INTO ReportBind                                (ProductName, TotalCompany, PrintType, UseRange, PrinterName)  VALUES                                                       ("_s;
    int rows = -1;
    // rows receives the number of affected rows; one insert gives 1.
    QVERIFY(db.ExecSQLRows(insert + u"'WMS','总公司','Label','A4','Printer 1')"_s, rows));
    QCOMPARE(rows, 1);
    // Same binding as the first except for the case of ProductName, PrintType and UseRange.
    QVERIFY(db.ExecSQLRows(insert + u"'wms','总公司','LABEL','a4','Printer 2')"_s, rows));
    // Differs in PrintType only, so it must not be matched below.
    QVERIFY(db.ExecSQLRows(insert + u"'WMS','总公司','Other','A4','Printer 3')"_s, rows));

    // Mixed-case values match rows 1 and 2 but not row 3, so rows becomes 2.
    QVERIFY(db.ExecSQLRows(
        u"UPDATE ReportBind SET PrinterName = 'PDF' WHERE ProductName = 'Wms'  AND TotalCompany = '总公司'  AND PrintType = 'label'  AND UseRange = 'A4'"_s,
        rows));
    QCOMPARE(rows, 2);
    // A statement that changes nothing answers true with 0 rows, DDL too.
    QVERIFY(db.ExecSQLRows(u"DELETE FROM ReportBind WHERE PrintType = 'none'"_s, rows));
    QCOMPARE(rows, 0);
    // Reset to -1 so that the 0 below proves DDL also writes the count.
    rows = -1;
    QVERIFY(db.ExecSQLRows(u"CREATE TABLE Scratch (x TEXT)"_s, rows));
    QCOMPARE(rows, 0);

    TClientDataSet set;
    QVERIFY(db.OpenSQL(
        u"SELECT * FROM ReportBind WHERE ProductName = 'WMS' AND TotalCompany = '总公司' AND PrintType = 'Label' AND UseRange = 'A4' ORDER BY rowid"_s,
        set));
    // Rows 1 and 2 come back, and recNo is 1 because the set is positioned on the first row.
    QCOMPARE(set.recordCount(), 2);
    QCOMPARE(set.fieldCount(), 5);
    QCOMPARE(set.recNo(), 1);
    QCOMPARE(set.text(u"PrinterName"_s), u"PDF"_s);
    set.next();
    // The second row keeps the case it was stored with.
    QCOMPARE(set.text(u"ProductName"_s), u"wms"_s);

    // No binding yet: true, and the set holds the table's fields without rows (callers then insert).
    set = markerDataSet();
    // The earlier field definitions, here Marker, are replaced by the query's columns.
    QVERIFY(db.OpenSQL(u"SELECT * FROM ReportBind WHERE ProductName = 'none'"_s, set));
    QCOMPARE(set.fieldCount(), 5);
    QCOMPARE(set.recordCount(), 0);
    QCOMPARE(set.findField(u"Marker"_s), -1);
}

void TestTdmDatabase::openSqlTypesFieldsAndNamesEqualColumns()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    RawDb raw(dir.db());
    // A text of 300 characters, longer than a default field size, and a time stamp for the
    // DateTime field.
    QVERIFY(raw.exec(u"INSERT INTO ErrRecord (ErrType, ErrInfo, ErrTime) VALUES ('A', '"_s + QString(300, u'长')
        + u"', '2024-01-31 08:05:09')"_s));
    // A second group whose ErrInfo and ErrTime are NULL.
    QVERIFY(raw.exec(u"INSERT INTO ErrRecord (ErrType, ErrInfo, ErrTime) VALUES ('B', NULL, NULL)"_s));

    TClientDataSet set;
    QString error;
    // The self-join is grouped by ErrType and each type joins only itself, so count(*) is 1 for A;
    // the sixth column repeats the name ErrType.
    QVERIFY2(
        db.OpenSQL(
            u"SELECT e.ErrType, e.ErrInfo, e.ErrTime, count(*) AS n, 2.5 AS r, f.ErrType FROM ErrRecord e, ErrRecord f WHERE e.ErrType = f.ErrType GROUP BY e.ErrType ORDER BY e.ErrType"_s,
            set,
            &error),
        qPrintable(error));
    const QList<FieldDef> defs = set.fieldDefs();
    QCOMPARE(defs.size(), 6);
    QCOMPARE(defs.at(0).name, u"ErrType"_s);
    // A repeated column name gets the suffix _1, so every field name stays unique.
    QCOMPARE(defs.at(5).name, u"ErrType_1"_s);
    // ErrTime comes back as DateTime, count(*) as Integer and the literal 2.5 as Float.
    QCOMPARE(defs.at(2).type, FieldType::DateTime);
    QCOMPARE(defs.at(3).type, FieldType::Integer);
    QCOMPARE(defs.at(4).type, FieldType::Float);
    QCOMPARE(set.recordCount(), 2);
    // A long text is not cut to a default size.
    QCOMPARE(set.text(1), QString(300, u'长'));
    // Row A comes first because of the ORDER BY.
    QCOMPARE(set.value(2).toDateTime(), QDateTime(QDate(2024, 1, 31), QTime(8, 5, 9)));
    QCOMPARE(set.value(3).toInt(), 1);
    set.next();
    // Row B: NULL columns stay null rather than becoming empty text or a zero date.
    QVERIFY(set.isNull(1));
    QVERIFY(set.isNull(2));
}

// --- error log -----------------------------------------------------------------------------------------

void TestTdmDatabase::writeErrRecordStoresValuesUnchanged_data()
{
    QTest::addColumn<QString>("value");

    // Values that must come back unchanged, character for character.
    QTest::newRow("plain") << u"TReportManage.AddTask"_s;
    QTest::newRow("single quotes") << u"it's 'quoted' ''twice''"_s;
    QTest::newRow("Chinese") << u"保存报表数据失败，报错：文件不存在"_s;
    // The explicit length 12 keeps the NUL between "before" and "after".
    QTest::newRow("NUL inside") << QString::fromUtf16(u"before\0after", 12);
    QTest::newRow("NUL and quote") << QString::fromUtf16(u"a'\0'b", 5);
    QTest::newRow("SQL words of the old dialect") << u"SELECT @@IDENTITY; date()+time() AUTOINCREMENT PRIMARY KEY"_s;
    QTest::newRow("comment and brackets") << u"-- [x] /* y */ \"z\""_s;
    QTest::newRow("long message") << QString(20000, u'错');
    QTest::newRow("empty") << QString();
}

void TestTdmDatabase::writeErrRecordStoresValuesUnchanged()
{
    QFETCH(QString, value);

    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    // The value in every column, so that each position of the statement is exercised.
    db.WriteErrRecord(value, value + u'1', value + u'2', value + u'3', value + u'4');

    RawDb raw(dir.db());
    const QList<QStringList> rows =
        raw.rows(u"SELECT ProductName, TotalCompany, Operator, ErrType, ErrInfo, ErrTime FROM ErrRecord"_s);
    QCOMPARE(rows.size(), 1);
    // The first five columns equal what was passed in; ErrTime is filled by the module.
    QCOMPARE(rows.first().mid(0, 5), (QStringList {value, value + u'1', value + u'2', value + u'3', value + u'4'}));
    QVERIFY2(StampPattern.match(rows.first().at(5)).hasMatch(), qPrintable(rows.first().at(5)));
    // Stamped with the local date of the insert (the day before when the test runs across midnight).
    const QDate stamped = QDate::fromString(rows.first().at(5).left(10), u"yyyy-MM-dd"_s);
    QVERIFY(stamped == QDate::currentDate() || stamped.addDays(1) == QDate::currentDate());
}

void TestTdmDatabase::clearErrRecordByWholeCalendarDays()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    RawDb raw(dir.db());

    const QDate today = QDate::currentDate();
    // Builds a quoted stamp for the given number of days back, at the given time of day.
    const auto stamp = [&](int daysAgo, const char* time) -> QString {
        return u"'"_s + today.addDays(-daysAgo).toString(u"yyyy-MM-dd"_s) + u' ' + QLatin1StringView(time) + u"'"_s;
    };
    // Rows around the 30-day edge at both ends of a day, older rows, and stamps that are missing
    // or not a date.
    const QList<std::pair<QString, QString>> rows = {
        {u"31 days, last second"_s, stamp(31, "23:59:59")},
        {u"45 days"_s, stamp(45, "12:00:00")},
        {u"400 days"_s, stamp(400, "00:00:00")},
        {u"30 days, first second"_s, stamp(30, "00:00:00")},
        {u"30 days, last second"_s, stamp(30, "23:59:59")},
        {u"today"_s, stamp(0, "00:00:01")},
        {u"no time stamp"_s, u"NULL"_s},
        {u"unreadable stamp"_s, u"'yesterday'"_s},
    };
    for (const auto& [name, errTime] : rows) {
        QVERIFY(raw.exec(u"INSERT INTO ErrRecord (ErrType, ErrTime) VALUES ('"_s + name + u"', "_s + errTime + u")"_s));
    }

    // With 30, whole calendar days count: the row from 31 days ago at 23:59:59 goes, while the one
    // from 30 days ago at 00:00:00 stays although it is at least 30 times 24 hours old.
    db.ClearErrRecord(30);

    QStringList left;
    for (const QStringList& row : raw.rows(u"SELECT ErrType FROM ErrRecord ORDER BY rowid"_s)) {
        left.append(row.first());
    }
    // Rows without a stamp or with an unreadable one are kept as well.
    QCOMPARE(left,
        (QStringList {u"30 days, first second"_s,
            u"30 days, last second"_s,
            u"today"_s,
            u"no time stamp"_s,
            u"unreadable stamp"_s}));
}

// --- task rows and files -------------------------------------------------------------------------------

void TestTdmDatabase::addPrintTaskNamesAndStoresFile()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    // The temp folder does not exist yet, so AddPrintTask has to create it.
    QVERIFY(!QFileInfo::exists(dir.file(u"temp"_s)));

    const TQBParcel parcel = taskParcel(u"WMS"_s);
    const int id = db.AddPrintTask(parcel);
    // A stored task gets a positive ID; 0 means nothing was stored.
    QVERIFY(id > 0);

    RawDb raw(dir.db());
    const QString path = fileOfTask(raw, id);
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), QDir(dir.file(u"temp"_s)).absolutePath());
    // Fifteen digits, then a number from 0 to 9999 with no leading zero, then .data;
    // "2401310805090071234.data" splits into 240131080509007 and 1234.
    static const QRegularExpression name(u"^\\d{15}(0|[1-9]\\d{0,3})\\.data$"_s);
    QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
    // The time stamp is the local time of the call: its date is today (or just past midnight).
    const QDate stamped = QDate::fromString(u"20"_s + info.fileName().left(6), u"yyyyMMdd"_s);
    QVERIFY(stamped == QDate::currentDate() || stamped.addDays(1) == QDate::currentDate());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the parcel's bytes.
    QCOMPARE(file.readAll(), parcel.toBytes());
    QVERIFY2(StampPattern.match(raw.scalar(u"SELECT add_time FROM print"_s)).hasMatch(),
        qPrintable(raw.scalar(u"SELECT add_time FROM print"_s)));
}

void TestTdmDatabase::addPrintTaskDrawsAgainWhenNameIsTaken()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    // A file with the first name to be drawn is put in place beforehand.
    QVERIFY(QDir().mkpath(dir.file(u"temp"_s)));
    QFile taken(dir.file(u"temp/2401310805090071234.data"_s));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("an earlier task");
    taken.close();

    // Two draws of the taken name, then a free one, and an empty name once the list runs out.
    QStringList names {u"2401310805090071234.data"_s, u"2401310805090071234.data"_s, u"2401310805090075.data"_s};
    // Replaces the name generator for this one call; it is reset right after so later calls draw
    // normal names.
    TdmDatabase::setTaskFileNamesForTesting([&] { return names.isEmpty() ? QString() : names.takeFirst(); });
    const int id = db.AddPrintTask(taskParcel(u"second"_s));
    TdmDatabase::setTaskFileNamesForTesting({});

    QVERIFY(id > 0);
    // All three names were used, so the module drew again after each clash.
    QVERIFY(names.isEmpty());
    RawDb raw(dir.db());
    QCOMPARE(fileOfTask(raw, id), dir.file(u"temp/2401310805090075.data"_s));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    // The earlier file keeps its content; a clash never overwrites it.
    QCOMPARE(taken.readAll(), QByteArray("an earlier task"));

    // Every name taken: the task is not stored at all.
    TdmDatabase::setTaskFileNamesForTesting([] { return u"2401310805090071234.data"_s; });
    const int none = db.AddPrintTask(taskParcel(u"third"_s));
    TdmDatabase::setTaskFileNamesForTesting({});
    // After giving up, the call returns 0 and the print table still holds only the one earlier
    // row.
    QCOMPARE(none, 0);
    QCOMPARE(raw.scalar(u"SELECT count(*) FROM print"_s), u"1"_s);
}

void TestTdmDatabase::addPrintTaskUnwritableFolderStoresNothing_data()
{
    QTest::addColumn<QString>("blocker"); // a plain file where a folder is needed

    // A plain file named temp where the task folder has to go.
    QTest::newRow("temp is a file") << u"temp"_s;
    QTest::newRow("program folder's parent path blocked") << QString();
}

void TestTdmDatabase::addPrintTaskUnwritableFolderStoresNothing()
{
    QFETCH(QString, blocker);

    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    QVERIFY(db.isOpen());
    if (blocker.isEmpty()) {
        // The program folder itself is a file path below a plain file: no folder can be made there.
        QFile plain(dir.file(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Changed after the module opened, so the test relies on AddPrintTask looking up the
        // folder at call time.
        AppPaths::setProgramDirForTesting(dir.file(u"plain/sub"_s));
    } else {
        QFile file(dir.file(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // No task file can be written, so no row is stored and 0 comes back.
    QCOMPARE(db.AddPrintTask(taskParcel(u"x"_s)), 0);
    // Points AppPaths back at the real folder before the table is checked.
    AppPaths::setProgramDirForTesting(dir.path());
    RawDb raw(dir.db());
    QCOMPARE(raw.scalar(u"SELECT count(*) FROM print"_s), u"0"_s);
}

void TestTdmDatabase::taskIdsIncreaseAndAreNeverReused()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase korvane;
    // IDs handed out by one object rise from call to call.
    const int first = korvane.AddPrintTask(taskParcel(u"1"_s));
    const int second = korvane.AddPrintTask(taskParcel(u"2"_s));
    QVERIFY(first > 0);
    QVERIFY(second > first);

    // The executor (its own connection) takes the newest task; its ID must not come back.
    TdmDatabase tessling;
    TQBParcel parcel;
    // Loading removes the task, so second is now the largest ID ever issued and no longer in the
    // table.
    QVERIFY(tessling.LoadPrintTask(second, parcel));
    const int third = korvane.AddPrintTask(taskParcel(u"3"_s));
    // A new ID stays above the removed one, so IDs are not reused even when the top row is gone.
    QVERIFY(third > second);
    {
        // A fresh object after the load, as after a restart, must keep counting upward.
        TdmDatabase restarted;
        QVERIFY(restarted.LoadPrintTask(third, parcel));
        QVERIFY(restarted.AddPrintTask(taskParcel(u"4"_s)) > third);
    }
}

void TestTdmDatabase::loadPrintTask_data()
{
    // How the stored task is spoiled before loading; an empty string leaves it intact.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("rowStays");
    QTest::addColumn<bool>("fileStays");

    // Only a complete load removes the row and the file; every failure keeps the row.
    QTest::newRow("stored task: loaded, row and file gone") << QString() << true << false << false;
    QTest::newRow("no such row: the stored task stays") << u"no row"_s << false << true << true;
    // With the file gone, loading fails and the row is kept.
    QTest::newRow("file removed before loading") << u"remove file"_s << false << true << false;
    QTest::newRow("file is not a parcel") << u"garbage"_s << false << true << true;
    QTest::newRow("empty file") << u"empty"_s << false << true << true;
    // The row points nowhere, while the file written for it stays on disk.
    QTest::newRow("row with empty path") << u"empty path"_s << false << true << true;
}

void TestTdmDatabase::loadPrintTask()
{
    QFETCH(QString, damage);
    QFETCH(bool, loaded);
    QFETCH(bool, rowStays);
    QFETCH(bool, fileStays);

    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase korvane;
    int id = korvane.AddPrintTask(taskParcel(u"货运单"_s));
    QVERIFY(id > 0);
    RawDb raw(dir.db());
    const QString path = fileOfTask(raw, id);

    if (damage == u"no row"_s) {
        // An ID that was never issued.
        id += 1000;
    } else if (damage == u"remove file"_s) {
        QVERIFY(QFile::remove(path));
    } else if (damage == u"garbage"_s || damage == u"empty"_s) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage == u"garbage"_s ? QByteArray("not a parcel at all") : QByteArray());
    } else if (damage == u"empty path"_s) {
        QVERIFY(raw.exec(u"UPDATE print SET data_path = ''"_s));
    }

    // A second object does the loading, with its own connection.
    TdmDatabase tessling;
    TQBParcel parcel;
    QCOMPARE(tessling.LoadPrintTask(id, parcel), loaded);
    if (loaded) {
        QCOMPARE(parcel.toBytes(), taskParcel(u"货运单"_s).toBytes());
        QCOMPARE(parcel.getText(u"ProductName"_s), u"货运单"_s);
        // The task is gone: a second load answers false.
        TQBParcel again;
        QVERIFY(!tessling.LoadPrintTask(id, again));
    }
    QCOMPARE(raw.scalar(u"SELECT count(*) FROM print"_s), rowStays ? u"1"_s : u"0"_s);
    // The file is gone only after a successful load or when it was removed beforehand.
    QCOMPARE(QFileInfo::exists(path), fileStays);
}

void TestTdmDatabase::concurrentErrorRecordsAndTasksKeepTheirIds()
{
    ProgramDir dir;
    QVERIFY(dir.ok());
    TdmDatabase db;
    // Six threads share the one TdmDatabase object.
    constexpr int Threads = 6;
    constexpr int TasksPerThread = 20;

    struct Stored {
        int id = 0;
        QString marker;
    };
    // One slot per thread, sized before the threads start, so each thread writes only its own
    // entry and needs no lock.
    std::vector<std::vector<Stored>> stored(Threads);
    std::vector<QString> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < TasksPerThread; ++i) {
                    const QString marker = QString::number(t) + u'-' + QString::number(i);
                    // Threads 0, 2 and 4 also add tasks, 3 × 20 = 60 in all, while all six write
                    // 20 error records each, 120 in all.
                    if (t % 2 == 0) {
                        stored[t].push_back({db.AddPrintTask(taskParcel(marker)), marker});
                    }
                    // The quote in ErrInfo must not break the insert.
                    db.WriteErrRecord(marker, QString(), QString(), u"thread"_s, u"it's "_s + marker);
                }
            } catch (const EDatabaseError& e) {
                failures[t] = e.message();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const QString& failure : failures) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    RawDb raw(dir.db());
    // 6 × 20 = 120 records, none lost.
    QCOMPARE(raw.scalar(u"SELECT count(*) FROM ErrRecord"_s), QString::number(Threads * TasksPerThread));
    QSet<int> ids;
    TQBParcel parcel;
    for (const std::vector<Stored>& list : stored) {
        for (const Stored& task : list) {
            QVERIFY(task.id > 0);
            // Each ID must be unique across all threads.
            QVERIFY(!ids.contains(task.id));
            ids.insert(task.id);
            // Each ID must give back the task with its own marker.
            QVERIFY(db.LoadPrintTask(task.id, parcel));
            QCOMPARE(parcel.getText(u"ProductName"_s), task.marker);
        }
    }
    // 3 × 20 = 60 distinct IDs.
    QCOMPARE(ids.size(), Threads / 2 * TasksPerThread);
    // Every task file was removed by its load.
    QVERIFY(QDir(dir.file(u"temp"_s)).isEmpty());
}

// Creates only a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestTdmDatabase)
#include "tst_tdmdatabase.moc"
