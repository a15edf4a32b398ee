#include "store/TdmDatabase.h"

#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "platform/core/AppPaths.h"
#include "platform/text/TextUtils.h"
#include "store/SqlDialect.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>
#include <limits>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

std::function<QString()> TdmDatabase::s_taskFileNames;

namespace
{

constexpr int BusyTimeoutMs = 10000;
// Attempts to find a free data file name before giving up (each draw takes a fresh time stamp and number).
constexpr int MaxNameDraws = 1000;

QString sqliteError(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

/// @return true when @p sql holds nothing but blanks and control characters; @p error then says so.
bool isBlank(const QString& sql, QString* error)
{
    if (!Text::trim(sql).isEmpty()) {
        return false;
    }
    if (error) {
        *error = u"The SQL text is empty"_s;
    }
    return true;
}

// --- result sets into client data sets ------------------------------------------------------------------

constexpr int DefaultTextSize = 255;

struct ColumnInfo {
    QString name;
    QString declared; // upper case
};

bool fitsInt32(const QVariant& v)
{
    const qint64 x = v.toLongLong();
    return x >= std::numeric_limits<qint32>::min() && x <= std::numeric_limits<qint32>::max();
}

/// Chooses the field for one result column from its declared type and the values it holds, and converts
/// the values to what the field takes. A value that does not fit the declared kind turns the field to text.
FieldDef fieldFor(const ColumnInfo& column, QList<QVariant>& values)
{
    const QString& d = column.declared;
    FieldType type = FieldType::WideString;
    bool anyText = false;
    bool anyReal = false;
    bool anyBlob = false;
    bool allInt32 = true;
    qsizetype longest = 0;
    for (const QVariant& v : values) {
        if (v.isNull()) {
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::LongLong:
            allInt32 = allInt32 && fitsInt32(v);
            break;
        case QMetaType::Double:
            anyReal = true;
            break;
        case QMetaType::QByteArray:
            anyBlob = true;
            break;
        default:
            anyText = true;
            longest = qMax(longest, v.toString().size());
            break;
        }
    }
    const auto integerType = [&] { return allInt32 ? FieldType::Integer : FieldType::LargeInt; };

    if (d.contains(u"BOOL"_s) || d == u"BIT"_s) {
        type = anyText || anyBlob || anyReal ? FieldType::WideString : FieldType::Boolean;
    } else if (d.contains(u"INT"_s) || d == u"COUNTER"_s) {
        type = anyText || anyBlob ? FieldType::WideString : (anyReal ? FieldType::Float : integerType());
    } else if (d.contains(u"DATE"_s) || d.contains(u"TIME"_s)) {
        const FieldType kind = d.contains(u"DATE"_s) && !d.contains(u"TIME"_s) ? FieldType::Date
            : d.contains(u"TIME"_s) && !d.contains(u"DATE"_s)                  ? FieldType::Time
                                                                               : FieldType::DateTime;
        bool readable = true;
        QList<QVariant> stamps;
        stamps.reserve(values.size());
        for (const QVariant& v : values) {
            if (v.isNull()) {
                stamps.append(v);
                continue;
            }
            QDateTime stamp;
            if (kind == FieldType::Time && v.typeId() == QMetaType::QString) {
                const QTime time = QTime::fromString(v.toString(), Qt::ISODateWithMs);
                stamp = time.isValid() ? QDateTime(QDate(1899, 12, 30), time) : QDateTime();
            } else if (v.typeId() == QMetaType::QString) {
                stamp = SqlDialect::parseStamp(v.toString());
            }
            if (!stamp.isValid()) {
                readable = false;
                break;
            }
            stamps.append(kind == FieldType::Date ? QVariant(stamp.date())
                    : kind == FieldType::Time     ? QVariant(stamp.time())
                                                  : QVariant(stamp));
        }
        if (readable) {
            values = stamps;
            type = kind;
        }
    } else if (d.contains(u"REAL"_s) || d.contains(u"FLOA"_s) || d.contains(u"DOUB"_s) || d.contains(u"NUM"_s)
        || d.contains(u"DEC"_s) || d.contains(u"CURRENCY"_s) || d.contains(u"MONEY"_s)) {
        if (!anyText && !anyBlob) {
            type = d.contains(u"CURRENCY"_s) || d.contains(u"MONEY"_s) ? FieldType::Currency : FieldType::Float;
        }
    } else if (d.contains(u"BLOB"_s) || d.contains(u"BINARY"_s) || d.contains(u"IMAGE"_s)
        || d.contains(u"OLEOBJECT"_s)) {
        type = FieldType::Blob;
    } else if (d.contains(u"MEMO"_s) || d.contains(u"CLOB"_s) || d.contains(u"LONGTEXT"_s)) {
        type = anyBlob ? FieldType::Blob : FieldType::Memo;
    } else if (d.isEmpty()) {
        // An expression: its values decide.
        if (anyBlob && !anyText && !anyReal) {
            type = FieldType::Blob;
        } else if (!anyText && !anyBlob) {
            type = anyReal ? FieldType::Float : integerType();
        }
    }
    if (type == FieldType::WideString) {
        for (QVariant& v : values) {
            if (!v.isNull() && v.typeId() != QMetaType::QString) {
                v = v.typeId() == QMetaType::QByteArray ? QVariant(QString::fromUtf8(v.toByteArray()))
                                                        : QVariant(v.toString());
                longest = qMax(longest, v.toString().size());
            }
        }
    }
    static const QRegularExpression sizeInType(u"\\(\\s*(\\d+)"_s);
    const QRegularExpressionMatch sizeMatch = sizeInType.match(d);
    const int declaredSize = sizeMatch.hasMatch() ? sizeMatch.captured(1).toInt() : DefaultTextSize;
    const int size = type == FieldType::WideString ? int(qMax<qsizetype>(qMax(declaredSize, 1), longest)) : 0;
    return FieldDef {column.name, type, size};
}

QVariant columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, column);
        return QVariant(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_TEXT: {
        const void* text = sqlite3_column_text16(stmt, column);
        return QVariant(QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(stmt, column) / 2));
    }
    default:
        return QVariant();
    }
}

} // namespace

// --- statements ---------------------------------------------------------------------------------------

/// One compiled statement of the module's connection. Throws EDatabaseError on every failure.
class TdmDatabase::Statement
{
public:
    Statement(sqlite3* db, const QString& sql, const QString& notConnected)
        : m_db(db)
    {
        if (!m_db) {
            throw EDatabaseError(notConnected);
        }
        const SqlDialect::SqliteSql prepared = SqlDialect::toSqlite(sql);
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, prepared.text.constData(), int(prepared.text.size()), &m_stmt, &tail)
            != SQLITE_OK) {
            throw EDatabaseError(sqliteError(m_db));
        }
        if (!m_stmt) {
            throw EDatabaseError(u"The SQL text holds no statement"_s);
        }
        // One statement per text, as the desktop database runs it: anything after it is refused.
        const char* end = prepared.text.constData() + prepared.text.size();
        sqlite3_stmt* extra = nullptr;
        if (sqlite3_prepare_v2(m_db, tail, int(end - tail), &extra, nullptr) != SQLITE_OK || extra) {
            // No destructor runs for a constructor that throws: an unfinalised statement would keep the
            // connection, and with it the file, open for good.
            sqlite3_finalize(extra);
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            throw EDatabaseError(u"Characters found after end of SQL statement"_s);
        }
        for (int i = 0; i < prepared.binds.size(); ++i) {
            const QString& value = prepared.binds.at(i);
            sqlite3_bind_text16(m_stmt, i + 1, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
        }
    }

    ~Statement()
    {
        sqlite3_finalize(m_stmt);
    }

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* handle() const
    {
        return m_stmt;
    }

    /// @return true when a row is ready, false when the statement has finished.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw EDatabaseError(sqliteError(m_db));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// --- the module -----------------------------------------------------------------------------------------

TdmDatabase::TdmDatabase()
    : TdmDatabase(AppPaths::programFile(u"Korvane.db"_s))
{
}

TdmDatabase::TdmDatabase(const QString& databasePath)
    : m_path(databasePath)
{
    DataModuleCreate();
}

TdmDatabase::~TdmDatabase()
{
    std::lock_guard lock(m_mutex);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool TdmDatabase::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_db != nullptr;
}

QString TdmDatabase::openError() const
{
    std::lock_guard lock(m_mutex);
    return m_openError;
}

QString TdmDatabase::databasePath() const
{
    return m_path;
}

/// Opens the existing database file (a missing one is never created) and runs the schema check.
/// A failure keeps its text in openError() and leaves the module without connection.
void TdmDatabase::DataModuleCreate()
{
    std::lock_guard lock(m_mutex);
    const QByteArray path = QFile::encodeName(m_path);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        // SQLite opens lazily: a file that is not a database shows only at the first read.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        // A stored task must survive a crash of the program, not a power failure: with a write-ahead log and
        // no sync at each commit, a commit is in the system's file cache when the program answers; a power
        // failure may lose the last commits but never damages the file. Either may fail (read-only folder).
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        SqlDialect::registerFunctions(db);
    }
    if (rc != SQLITE_OK) {
        m_openError = u"无法打开数据库 %1：%2"_s.arg(
            QDir::toNativeSeparators(m_path), db ? sqliteError(db) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return;
    }
    m_db = db;
    CheckVersion();
}

/// Brings the schema to the current version; every error is swallowed (the program goes on with the
/// tables it finds).
void TdmDatabase::CheckVersion()
{
    try {
        UpdateDatabase();
    } catch (const EDatabaseError&) {
    }
}

/// Makes sure the version table exists, then reads the schema version.
/// @return the first row's version, 0 for an empty table, -1 when it cannot be read.
int TdmDatabase::GetDbVersion()
{
    try {
        firstValueLocked(u"SELECT * FROM version"_s);
    } catch (const EDatabaseError&) {
        CreateVersionTable();
    }
    try {
        bool found = false;
        const QVariant value = firstValueLocked(u"SELECT version FROM version"_s, &found);
        if (!found || value.isNull()) {
            return 0;
        }
        bool ok = false;
        const int version = value.toInt(&ok);
        return ok ? version : -1;
    } catch (const EDatabaseError&) {
        return -1;
    }
}

void TdmDatabase::CreateVersionTable()
{
    try {
        execLocked(u"CREATE TABLE version ( version INTEGER NOT NULL,      changeTime VARCHAR(50) )       "_s);
        execLocked(u"INSERT INTO version ([version], [changeTime]) VALUES (0, '')"_s);
    } catch (const EDatabaseError&) {
    }
}

/// Version 0 to 1: creates the task table and stamps the upgrade. Both happen or neither, so that a
/// crash between them cannot leave `print` in place under version 0 for good.
void TdmDatabase::UpdateDatabase()
{
    if (GetDbVersion() != 0) {
        return;
    }
    execLocked(u"BEGIN"_s);
    try {
        execLocked(
            u"CREATE TABLE print (      ID AUTOINCREMENT PRIMARY KEY,   add_time DateTime DEFAULT date()+time(),   data_path MEMO )              "_s);
        execLocked(u"update version set version = 1, changeTime = '"_s + Text::formatStamp(QDateTime::currentDateTime())
            + u"'"_s);
        execLocked(u"COMMIT"_s);
    } catch (const EDatabaseError&) {
        try {
            execLocked(u"ROLLBACK"_s);
        } catch (const EDatabaseError&) {
        }
        throw;
    }
}

void TdmDatabase::execLocked(const QString& sql, int* rows)
{
    Statement statement(m_db, sql, m_openError);
    const sqlite3_int64 before = sqlite3_total_changes64(m_db);
    while (statement.step()) { }
    if (rows) {
        *rows = int(sqlite3_total_changes64(m_db) - before);
    }
}

QVariant TdmDatabase::firstValueLocked(const QString& sql, bool* found)
{
    Statement statement(m_db, sql, m_openError);
    const bool hasRow = statement.step();
    if (found) {
        *found = hasRow;
    }
    if (!hasRow || sqlite3_column_count(statement.handle()) == 0) {
        return QVariant();
    }
    return columnValue(statement.handle(), 0);
}

void TdmDatabase::openLocked(const QString& sql, TClientDataSet& target)
{
    Statement statement(m_db, sql, m_openError);
    sqlite3_stmt* stmt = statement.handle();
    const int columnCount = sqlite3_column_count(stmt);
    if (columnCount == 0) {
        throw EDatabaseError(u"The SQL statement returns no result set"_s);
    }
    QList<ColumnInfo> columns;
    for (int c = 0; c < columnCount; ++c) {
        const char* declared = sqlite3_column_decltype(stmt, c);
        columns.append({QString::fromUtf8(sqlite3_column_name(stmt, c)),
            declared ? QString::fromUtf8(declared).toUpper() : QString()});
    }
    QList<QList<QVariant>> values(columnCount); // by column
    while (statement.step()) {
        for (int c = 0; c < columnCount; ++c) {
            values[c].append(columnValue(stmt, c));
        }
    }

    TClientDataSet result;
    QString error;
    QStringList names;
    for (int c = 0; c < columnCount; ++c) {
        FieldDef def = fieldFor(columns.at(c), values[c]);
        // Equal column names (a join) get a number, as the desktop database's provider names them.
        QString name = def.name;
        for (int n = 1; names.contains(name, Qt::CaseInsensitive); ++n) {
            name = def.name + u'_' + QString::number(n);
        }
        names.append(name);
        if (!result.addFieldDef(name, def.type, def.size, &error)) {
            throw EDatabaseError(error);
        }
    }
    if (!result.createDataSet(&error)) {
        throw EDatabaseError(error);
    }
    const qsizetype rowCount = columnCount > 0 ? values.at(0).size() : 0;
    for (qsizetype r = 0; r < rowCount; ++r) {
        if (!result.append(&error)) {
            throw EDatabaseError(error);
        }
        for (int c = 0; c < columnCount; ++c) {
            const QVariant& v = values.at(c).at(r);
            if (!v.isNull() && !result.setValue(c, v, &error)) {
                throw EDatabaseError(error);
            }
        }
        if (!result.post(&error)) {
            throw EDatabaseError(error);
        }
    }
    result.first();
    target = std::move(result);
}

/// Runs a SELECT and replaces @p target's fields and rows by its result, cursor on the first row.
/// @param sql the statement, run unchanged (apart from the dialect translation)
/// @param target left as it was unless the statement ran completely
/// @param error receives the reason on failure when not null
/// @return false for a blank text, a statement without result set, or any database error
bool TdmDatabase::OpenSQL(const QString& sql, TClientDataSet& target, QString* error)
{
    if (isBlank(sql, error)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    try {
        openLocked(sql, target);
        return true;
    } catch (const EDatabaseError& e) {
        if (error) {
            *error = e.message();
        }
        return false;
    }
}

/// Runs a statement that returns no rows.
/// @param rows receives the number of rows inserted, changed or deleted; unchanged on failure
/// @param error receives the reason on failure when not null
/// @return false for a blank text or any database error
bool TdmDatabase::ExecSQLRows(const QString& sql, int& rows, QString* error)
{
    if (isBlank(sql, error)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    try {
        int changed = 0;
        execLocked(sql, &changed);
        rows = changed;
        return true;
    } catch (const EDatabaseError& e) {
        if (error) {
            *error = e.message();
        }
        return false;
    }
}

bool TdmDatabase::ExecSQL(const QString& sql, QString* error)
{
    int rows = 0;
    return ExecSQLRows(sql, rows, error);
}

void TdmDatabase::WriteErrRecord(const QString& productName,
    const QString& totalCompany,
    const QString& operatorName,
    const QString& errType,
    const QString& errInfo)
{
    const QString sql = u"INSERT INTO ErrRecord(ProductName, TotalCompany, Operator, ErrType, ErrInfo) VALUES("_s
        + QuotedStr(productName) + u","_s + QuotedStr(totalCompany) + u","_s + QuotedStr(operatorName) + u","_s
        + QuotedStr(errType) + u","_s + QuotedStr(errInfo) + u")"_s;
    ExecSQL(sql);
}

/// Loads a stored task and, once loaded, deletes its row and its data file.
/// @param taskId the `print` row's ID
/// @param parcel receives the task; on false it holds whatever a failed load leaves (empty)
/// @return false when there is no row, its path is empty, or its file is missing or not a parcel
/// @throws EDatabaseError when the database is not open or the SELECT or the DELETE fails
bool TdmDatabase::LoadPrintTask(int taskId, TQBParcel& parcel)
{
    std::lock_guard lock(m_mutex);
    const QString id = QString::number(taskId);
    const QString path = firstValueLocked(u"SELECT data_path FROM print WHERE ID = "_s + id).toString();
    if (path.isEmpty() || !parcel.loadFromFile(path)) {
        return false;
    }
    execLocked(u"DELETE FROM print WHERE ID = "_s + id);
    QFile::remove(path);
    return true;
}

/// Stores a task for the executor: a new data file under temp/ and its `print` row.
///
/// The file is created exclusively: when the drawn name exists (two tasks in one millisecond), a new name
/// is drawn, so no task overwrites another. The INSERT and the read of the new ID run under the module's
/// lock, so no other statement of this process can come between them.
/// @return the new task ID; 0 when the data file cannot be written (nothing is inserted then)
/// @throws EDatabaseError when the database is not open (nothing is written) or the INSERT or the ID read
///         fails (the data file is removed again)
int TdmDatabase::AddPrintTask(const TQBParcel& parcel)
{
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        throw EDatabaseError(m_openError);
    }
    const QString folder = AppPaths::programFile(u"temp"_s);
    if (!QDir().mkpath(folder)) {
        return 0;
    }
    QFile file;
    for (int draw = 0;; ++draw) {
        if (draw == MaxNameDraws) {
            return 0;
        }
        QString name;
        if (s_taskFileNames) {
            name = s_taskFileNames();
        } else {
            name = Text::formatFileStamp(QDateTime::currentDateTime())
                + QString::number(QRandomGenerator::global()->bounded(10000)) + u".data"_s;
        }
        file.setFileName(folder + u'/' + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            break;
        }
        if (!file.exists()) {
            return 0; // not a name clash: the folder cannot be written
        }
    }
    // Straight into the file: a large parcel is never held whole.
    const bool written = parcel.writeToDevice(file) && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return 0;
    }
    const QString path = file.fileName();
    try {
        execLocked(u"INSERT INTO print (data_path) VALUES ("_s + QuotedStr(path) + u")"_s);
        return firstValueLocked(u"SELECT @@IDENTITY"_s).toInt();
    } catch (const EDatabaseError&) {
        // No row points at the file: nobody would ever load or delete it.
        QFile::remove(path);
        throw;
    }
}

void TdmDatabase::ClearErrRecord(int days)
{
    ExecSQL(u"delete from ErrRecord where DateDiff('d', ErrTime,now()) > "_s + QString::number(days));
}

void TdmDatabase::setTaskFileNamesForTesting(std::function<QString()> nextName)
{
    s_taskFileNames = std::move(nextName);
}

QString TdmDatabase::QuotedStr(const QString& value)
{
    QString quoted = value;
    quoted.replace(u'\'', u"''"_s);
    return u'\'' + quoted + u'\'';
}
