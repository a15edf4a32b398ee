#pragma once

#include <QByteArray>
#include <QString>

/// Read-only access to the server database "UpgradeInfo" (an SQLite file) for one session thread.
///
/// Only single SELECT statements run; the file is opened read-only, so nothing can change it.
/// A result holds at most MaxRows rows.
class RemoteDatabase
{
public:
    static constexpr int MaxRows = 100000;

    explicit RemoteDatabase(const QString& databaseFile);
    ~RemoteDatabase();
    RemoteDatabase(const RemoteDatabase&) = delete;
    RemoteDatabase& operator=(const RemoteDatabase&) = delete;

    /// Runs @p sql and answers its rows as a client data set packet.
    /// @param code receives an error code of the protocol on failure, @param error its text.
    /// @return false when refused or failed.
    bool select(const QString& sql, QByteArray& packet, QString& code, QString& error);

    /// @return true when @p sql is one SELECT statement (comments and blanks before it allowed).
    static bool isSelect(const QString& sql);

private:
    bool open(QString& error);

    QString m_file;
    QString m_connectionName;
    bool m_opened = false;
};
