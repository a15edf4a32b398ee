#pragma once

#include "middleware/server/ReplyBudget.h"

#include <QByteArray>
#include <QString>

/// Read-only access to the server database "UpgradeInfo" (an SQLite file) for one session thread.
///
/// Only single SELECT statements run; the file is opened read-only, so nothing can change it.
/// A result holds at most MaxRows rows and at most the byte limit (values counted as they are held in
/// memory); a single value SQLite builds is bounded by that limit too. A result over LargeReplyBytes reserves
/// its bytes in the server's reply budget as it grows.
class RemoteDatabase
{
public:
    static constexpr int MaxRows = 100000;
    /// Results up to this size need no share of the reply budget.
    static constexpr qint64 LargeReplyBytes = 1024 * 1024;

    explicit RemoteDatabase(const QString& databaseFile);
    ~RemoteDatabase();
    RemoteDatabase(const RemoteDatabase&) = delete;
    RemoteDatabase& operator=(const RemoteDatabase&) = delete;

    /// Sets the largest result in bytes and the budget large results reserve from (null: none), waiting
    /// up to @p waitMs for it. Call before the first select().
    void setLimits(qint64 maxBytes, ReplyBudget* budget, int waitMs);

    /// Runs @p sql and answers its rows as a client data set packet.
    /// @param code receives an error code of the protocol on failure, @param error its text.
    /// @param reservation receives the budget share the packet holds; keep it until the reply is sent.
    /// @return false when refused, failed, over the byte limit or when the budget stayed full.
    bool select(const QString& sql,
        QByteArray& packet,
        QString& code,
        QString& error,
        ReplyBudget::Reservation* reservation = nullptr);

    /// @return true when @p sql is one SELECT statement (comments and blanks before it allowed).
    static bool isSelect(const QString& sql);

private:
    bool open(QString& error);

    QString m_file;
    QString m_connectionName;
    bool m_opened = false;
    qint64 m_maxBytes = 256 * 1024 * 1024;
    ReplyBudget* m_budget = nullptr;
    int m_waitMs = 0;
};
