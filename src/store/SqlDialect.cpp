#include "store/SqlDialect.h"

#include "platform/text/TextUtils.h"
#include "store/EDatabaseError.h"

#include <QDateTime>
#include <QRegularExpression>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace SqlDialect
{

namespace
{

/// Rewrites the desktop database's constructs that SQLite lacks, in text outside quotes and comments.
QString translatePlain(QString text)
{
    static const QRegularExpression autoIncrement(
        u"\\bAUTOINCREMENT\\s+PRIMARY\\s+KEY\\b"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression defaultNow(
        u"\\bDEFAULT\\s+date\\(\\s*\\)\\s*\\+\\s*time\\(\\s*\\)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dateTime(
        u"\\bdate\\(\\s*\\)\\s*\\+\\s*time\\(\\s*\\)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression identity(u"@@IDENTITY\\b"_s, QRegularExpression::CaseInsensitiveOption);

    if (text.contains(u"AUTOINCREMENT"_s, Qt::CaseInsensitive)) {
        text.replace(autoIncrement, u"INTEGER PRIMARY KEY AUTOINCREMENT"_s);
    }
    if (text.contains(u"time("_s, Qt::CaseInsensitive)) {
        text.replace(defaultNow, u"DEFAULT (datetime('now','localtime'))"_s);
        text.replace(dateTime, u"datetime('now','localtime')"_s);
    }
    if (text.contains(u"@@"_s)) {
        text.replace(identity, u"last_insert_rowid()"_s);
    }
    return text;
}

/// @return the index just past the quoted part that starts at @p from (closed by @p close, doubled
/// closing characters standing for one), or the text's size when it is not closed; @p value gets the content.
qsizetype scanQuoted(const QString& sql, qsizetype from, QChar close, QString* value, bool* closed)
{
    qsizetype j = from + 1;
    *closed = false;
    while (j < sql.size()) {
        if (sql.at(j) == close) {
            if (j + 1 < sql.size() && sql.at(j + 1) == close) {
                *value += close;
                j += 2;
                continue;
            }
            *closed = true;
            return j + 1;
        }
        *value += sql.at(j);
        ++j;
    }
    return j;
}

} // namespace

// Splits @p sql into quoted literals, quoted names, comments and plain text, translates the plain text
// and turns literals that hold a NUL into bound parameters (SQLite's parser stops at a NUL).
// Throws EDatabaseError when a NUL stands anywhere else.
SqliteSql toSqlite(const QString& sql)
{
    SqliteSql result;
    QString out;
    QString plain;
    const auto flush = [&] {
        out += translatePlain(plain);
        plain.clear();
    };
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        const QChar next = i + 1 < n ? sql.at(i + 1) : QChar();
        qsizetype end = -1;
        if (c == u'\'') {
            QString value;
            bool closed = false;
            end = scanQuoted(sql, i, u'\'', &value, &closed);
            if (closed && value.contains(QChar(0))) {
                flush();
                result.binds.append(value);
                out += u" ?"_s + QString::number(result.binds.size()) + u' ';
                i = end;
                continue;
            }
        } else if (c == u'"' || c == u'`' || c == u'[') {
            QString name;
            bool closed = false;
            end = scanQuoted(sql, i, c == u'[' ? QChar(u']') : c, &name, &closed);
        } else if (c == u'-' && next == u'-') {
            end = sql.indexOf(u'\n', i);
            end = end < 0 ? n : end;
        } else if (c == u'/' && next == u'*') {
            end = sql.indexOf(u"*/"_s, i + 2);
            end = end < 0 ? n : end + 2;
        }
        if (end < 0) {
            plain += c;
            ++i;
            continue;
        }
        flush();
        out += QStringView(sql).mid(i, end - i);
        i = end;
    }
    flush();
    if (out.contains(QChar(0))) {
        throw EDatabaseError(u"NUL character outside a quoted value in the SQL text"_s);
    }
    result.text = out.toUtf8();
    return result;
}

// Reads a stored time stamp ("yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss", ISO 8601 with T and milliseconds).
// An invalid QDateTime when @p text is none of them.
QDateTime parseStamp(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() == 10) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        return date.isValid() ? date.startOfDay() : QDateTime();
    }
    QString iso = trimmed;
    if (iso.size() > 10 && iso.at(10) == u' ') {
        iso[10] = u'T';
    }
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

namespace
{

QDateTime stampArgument(sqlite3_value* value)
{
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        return {};
    }
    return parseStamp(
        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value)));
}

/// now(): the local time as "yyyy-mm-dd hh:nn:ss".
void sqlNow(sqlite3_context* context, int, sqlite3_value**)
{
    const QByteArray stamp = Text::formatStamp(QDateTime::currentDateTime()).toUtf8();
    sqlite3_result_text(context, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
}

/// DateDiff('d', from, to): whole calendar days from the date of @c from to the date of @c to.
/// NULL when either stamp is NULL or unreadable, so that such rows never match a comparison.
void sqlDateDiff(sqlite3_context* context, int, sqlite3_value** argv)
{
    const QString interval = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    if (interval.compare(u"d"_s, Qt::CaseInsensitive) != 0) {
        sqlite3_result_error(context, "DateDiff: only the interval 'd' is supported", -1);
        return;
    }
    const QDateTime from = stampArgument(argv[1]);
    const QDateTime to = stampArgument(argv[2]);
    if (!from.isValid() || !to.isValid()) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int64(context, from.date().daysTo(to.date()));
}

} // namespace

void registerFunctions(sqlite3* db)
{
    sqlite3_create_function_v2(db, "now", 0, SQLITE_UTF8, nullptr, sqlNow, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(
        db, "DateDiff", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlDateDiff, nullptr, nullptr, nullptr);
}

} // namespace SqlDialect
