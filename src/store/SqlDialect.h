#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct sqlite3;

/// Translation of the original desktop database's SQL dialect into SQLite's, for the local database module.
///
/// Outside quoted literals, quoted names and comments it rewrites the constructs that SQLite lacks
/// (`ID AUTOINCREMENT PRIMARY KEY`, `DEFAULT date()+time()`, `date()+time()`, `@@IDENTITY`) and it gives the
/// connection the functions now() and DateDiff('d', from, to).
namespace SqlDialect
{

/// SQL text ready for SQLite: the translated statement and the values bound to its ?N parameters.
struct SqliteSql {
    QByteArray text; ///< UTF-8
    QStringList binds; ///< values of ?1, ?2, ...: literals that hold a NUL (SQLite's parser stops at one)
};

/// Translates @p sql for SQLite.
/// @throws EDatabaseError when a NUL character stands outside a quoted literal
SqliteSql toSqlite(const QString& sql);

/// Reads a stored time stamp ("yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss", ISO 8601 with T and milliseconds).
/// @return an invalid QDateTime when @p text is none of them
QDateTime parseStamp(const QString& text);

/// Registers now() and DateDiff() on the connection @p db.
void registerFunctions(sqlite3* db);

} // namespace SqlDialect
