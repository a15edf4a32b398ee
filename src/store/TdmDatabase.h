#pragma once

#include "store/EDatabaseError.h"

#include <QString>
#include <functional>
#include <mutex>

class TClientDataSet;
class TQBParcel;
class QVariant;
struct sqlite3;

/// The local database module shared by both programs: the SQLite file Korvane.db in the program folder.
///
/// Creating the module opens the file (never creates it) and brings the schema to the current version
/// (tables `version` and `print`). When the file cannot be opened the module still exists: openError()
/// holds the reason, the SQL wrappers answer false and LoadPrintTask/AddPrintTask raise EDatabaseError.
///
/// Every operation is serialised by one mutex, so the module may be used from any thread.
/// SQL texts are written in the dialect of the original desktop database; the module translates (SqlDialect)
/// the few constructs that SQLite lacks (AUTOINCREMENT column, DEFAULT date()+time(), @@IDENTITY, DateDiff, now())
/// outside quoted literals. A quoted literal holding a NUL character is bound as a parameter so that the
/// NUL neither cuts the statement nor the value.
class TdmDatabase
{
public:
    /// Opens AppPaths::programFile("Korvane.db") and runs the schema check. Never throws.
    TdmDatabase();
    /// Same with an explicit database file (tools and tests).
    explicit TdmDatabase(const QString& databasePath);
    ~TdmDatabase();

    TdmDatabase(const TdmDatabase&) = delete;
    TdmDatabase& operator=(const TdmDatabase&) = delete;

    /// @return true when the connection is usable.
    bool isOpen() const;
    /// @return why the database could not be opened; empty when it was.
    QString openError() const;
    QString databasePath() const;

    /// Runs a SELECT and replaces @p target's fields and rows by its result (a SELECT without matching rows
    /// answers true with an empty set). A blank text, a statement without a result set (INSERT, DELETE, ...)
    /// or any error answers false and leaves @p target as it was.
    bool OpenSQL(const QString& sql, TClientDataSet& target, QString* error = nullptr);
    /// Runs a statement that returns no rows. @p rows receives the number of rows changed; it is left
    /// unchanged on false (blank text or any error).
    bool ExecSQLRows(const QString& sql, int& rows, QString* error = nullptr);
    bool ExecSQL(const QString& sql, QString* error = nullptr);

    /// Inserts an error record (ErrTime is filled by the database). Silent in every case.
    void WriteErrRecord(const QString& productName,
        const QString& totalCompany,
        const QString& operatorName,
        const QString& errType,
        const QString& errInfo);

    /// Loads the task stored under @p taskId into @p parcel, then deletes its row and data file.
    /// @return false when there is no such row, its file is missing or is not a parcel; nothing is deleted.
    /// @throws EDatabaseError when the database is not open or the SELECT or the DELETE fails.
    bool LoadPrintTask(int taskId, TQBParcel& parcel);

    /// Stores a task: writes @p parcel to a new data file under temp/ of the program folder, inserts its
    /// `print` row and reads the new row's ID, all under the module's lock.
    /// @return the new task ID, or 0 when the data file cannot be written (nothing inserted).
    /// @throws EDatabaseError when the database is not open, or the INSERT or the ID read fails; the data
    ///         file is then removed again.
    int AddPrintTask(const TQBParcel& parcel);

    /// Deletes error records whose ErrTime lies more than @p days whole calendar days before today.
    /// Rows without ErrTime stay. Silent in every case.
    void ClearErrRecord(int days);

    /// @return @p value as an SQL text literal: enclosed in single quotes, every single quote doubled.
    static QString QuotedStr(const QString& value);

    /// Makes AddPrintTask draw its data file names (without folder) from @p nextName instead of the clock
    /// and the random generator; an empty function restores them. For tests of name clashes only.
    static void setTaskFileNamesForTesting(std::function<QString()> nextName);

private:
    class Statement;

    void DataModuleCreate();
    void CheckVersion();
    int GetDbVersion();
    void CreateVersionTable();
    void UpdateDatabase();

    // The *Locked helpers expect m_mutex to be held and throw EDatabaseError.
    void execLocked(const QString& sql, int* rows = nullptr);
    void openLocked(const QString& sql, TClientDataSet& target);
    /// @return the first column of the first row; a null QVariant when there is none (@p found false).
    QVariant firstValueLocked(const QString& sql, bool* found = nullptr);

    mutable std::mutex m_mutex; // guards m_db and every statement run on it
    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_openError;

    static std::function<QString()> s_taskFileNames; // test hook, set while no task is stored
};
