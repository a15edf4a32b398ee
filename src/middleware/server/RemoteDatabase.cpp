#include "middleware/server/RemoteDatabase.h"

#include "data/dataset/TClientDataSet.h"
#include "middleware/protocol/MwProtocol.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <limits>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace
{

std::atomic<int> s_connections {0};

/// @return the index of the first character after blanks and SQL comments from @p from.
qsizetype skipBlanksAndComments(const QString& sql, qsizetype from)
{
    qsizetype i = from;
    while (i < sql.size()) {
        if (sql.at(i).isSpace()) {
            ++i;
        } else if (sql.mid(i, 2) == u"--"_s) {
            const qsizetype end = sql.indexOf(u'\n', i);
            i = end < 0 ? sql.size() : end + 1;
        } else if (sql.mid(i, 2) == u"/*"_s) {
            const qsizetype end = sql.indexOf(u"*/"_s, i + 2);
            i = end < 0 ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

FieldType fieldTypeOf(QMetaType::Type type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return FieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QDateTime:
        return FieldType::DateTime;
    default:
        return FieldType::WideString;
    }
}

/// Bytes a fetched value holds in memory, for the result's byte limit.
qint64 heldBytes(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    case QMetaType::QString:
        return value.toString().size() * qint64(sizeof(QChar));
    default:
        return 8;
    }
}

constexpr qint64 RowOverheadBytes = 32;

/// Fills the error of a failed statement: a value over SQLite's length limit counts as a result too large.
/// @return false, for the caller to answer.
bool queryFailed(const QSqlQuery& query, QString& code, QString& error)
{
    const bool tooBig = query.lastError().nativeErrorCode() == QString::number(SQLITE_TOOBIG);
    code = tooBig ? Mw::ErrResultTooLarge : Mw::ErrSqlFailed;
    error = query.lastError().text();
    return false;
}

} // namespace

RemoteDatabase::RemoteDatabase(const QString& databaseFile)
    : m_file(databaseFile)
    , m_connectionName(u"mwserver-%1"_s.arg(++s_connections))
{
}

RemoteDatabase::~RemoteDatabase()
{
    if (m_opened) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void RemoteDatabase::setLimits(qint64 maxBytes, ReplyBudget* budget, int waitMs)
{
    m_maxBytes = maxBytes;
    m_budget = budget;
    m_waitMs = waitMs;
}

bool RemoteDatabase::isSelect(const QString& sql)
{
    const qsizetype start = skipBlanksAndComments(sql, 0);
    if (sql.mid(start, 6).compare(u"SELECT"_s, Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (start + 6 < sql.size() && (sql.at(start + 6).isLetterOrNumber() || sql.at(start + 6) == u'_')) {
        return false; // "SELECTED..." is not the keyword
    }
    return true;
}

bool RemoteDatabase::open(QString& error)
{
    if (m_opened) {
        return true;
    }
    if (!QFileInfo(m_file).isFile()) {
        error = u"Database file not found."_s;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
    db.setDatabaseName(m_file);
    db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"_s);
    m_opened = true; // removeDatabase in the destructor either way
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    // SQLite itself then refuses to build a value larger than a whole reply (zeroblob, randomblob, printf).
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (auto* sqlite = *static_cast<sqlite3* const*>(handle.data())) {
            sqlite3_limit(sqlite, SQLITE_LIMIT_LENGTH, int(qBound(qint64(1), m_maxBytes, qint64(1000000000))));
        }
    }
    return true;
}

bool RemoteDatabase::select(
    const QString& sql, QByteArray& packet, QString& code, QString& error, ReplyBudget::Reservation* reservation)
{
    if (!isSelect(sql)) {
        code = Mw::ErrSqlRefused;
        error = u"Only SELECT statements are allowed."_s;
        return false;
    }
    if (!open(error)) {
        code = Mw::ErrNoDatabase;
        return false;
    }
    QList<QVariantList> rows;
    QSqlRecord record;
    ReplyBudget::Reservation held(m_budget);
    qint64 bytes = 0;
    {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        // One statement only: the driver refuses a text with a second one.
        if (!query.exec(sql)) {
            return queryFailed(query, code, error);
        }
        record = query.record();
        while (query.next()) {
            if (rows.size() >= MaxRows) {
                code = Mw::ErrSqlFailed;
                error = u"The result has more than %1 rows."_s.arg(MaxRows);
                return false;
            }
            QVariantList row;
            row.reserve(record.count());
            bytes += RowOverheadBytes;
            for (int i = 0; i < record.count(); ++i) {
                row << query.value(i);
                bytes += heldBytes(row.constLast());
            }
            if (bytes > m_maxBytes) {
                code = Mw::ErrResultTooLarge;
                error = u"The result is larger than %1 bytes."_s.arg(m_maxBytes);
                return false;
            }
            // Large results take their share of the budget as they grow, in steps of a quarter.
            if (bytes > LargeReplyBytes && bytes > held.bytes()
                && !held.growTo(qMin(m_maxBytes, bytes + bytes / 4), m_waitMs)) {
                code = Mw::ErrServerBusy;
                error = u"The server is busy with other large results; try again later."_s;
                return false;
            }
            rows << row;
        }
        // A row that fails to build (too big, out of memory) ends the loop like the last row would.
        if (query.lastError().isValid()) {
            return queryFailed(query, code, error);
        }
    }

    TClientDataSet result;
    for (int i = 0; i < record.count(); ++i) {
        // SQLite types values, not columns: a column whose declared type says nothing takes its values' type.
        QMetaType::Type type = QMetaType::Type(record.field(i).metaType().id());
        if (type == QMetaType::UnknownType) {
            for (const QVariantList& row : std::as_const(rows)) {
                if (!row.at(i).isNull()) {
                    type = QMetaType::Type(row.at(i).metaType().id());
                    break;
                }
            }
        }
        FieldType fieldType = fieldTypeOf(type);
        if (fieldType == FieldType::Integer) {
            // SQLite keeps 64-bit integers whatever the declared type says.
            for (const QVariantList& row : std::as_const(rows)) {
                const qlonglong value = row.at(i).toLongLong();
                if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
                    fieldType = FieldType::LargeInt;
                    break;
                }
            }
        }
        int size = 0;
        if (fieldType == FieldType::WideString) {
            size = 1;
            for (const QVariantList& row : std::as_const(rows)) {
                size = qMax(size, int(row.at(i).toString().size()));
            }
        }
        QString fieldError;
        if (!result.addFieldDef(record.fieldName(i), fieldType, size, &fieldError)) {
            code = Mw::ErrSqlFailed;
            error = fieldError;
            return false;
        }
    }
    QString dataError;
    bool ok = result.createDataSet(&dataError);
    // Each row leaves the list once the data set holds it, so a value is not held three times at the peak.
    while (ok && !rows.isEmpty()) {
        const QVariantList row = rows.takeFirst();
        ok = ok && result.append(&dataError);
        for (int i = 0; ok && i < row.size(); ++i) {
            if (!row.at(i).isNull()) {
                ok = result.setValue(i, row.at(i), &dataError);
            }
        }
        ok = ok && result.post(&dataError);
    }
    if (!ok) {
        code = Mw::ErrSqlFailed;
        error = dataError;
        return false;
    }
    packet = result.data();
    if (reservation) {
        *reservation = std::move(held);
    }
    return true;
}
