#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

/// A real mwserver process on loopback with a temporary root folder and database, for black-box tests.
class MwTestServer
{
public:
    MwTestServer();
    ~MwTestServer();

    /// Fills the database "UpgradeInfo" with PublicSet and the setting the programs read.
    bool createDatabase();
    /// Starts the server on @p port (0: a free one) with extra command-line options (hooks, password).
    /// @return false when it did not come up; error() tells why.
    bool start(const QStringList& extraArguments = {}, quint16 port = 0);
    /// Ends the server process and waits for it.
    void stop();
    bool isRunning() const;
    /// Freezes the process (it keeps its connections but answers nothing; every thread is stopped on return) or
    /// lets it go on.
    void freeze(bool frozen);
    quint16 port() const;
    /// @return the server's peak resident memory so far in KiB (VmHWM), 0 when unknown.
    qint64 peakMemoryKiB() const;
    QString error() const;
    /// Everything the server wrote to standard error so far (its call log).
    QString log() const;

    QString rootPath() const;
    QString databasePath() const;
    /// Host path of a file below the root ("X/ReportServer/a.rmf").
    QString hostPath(const QString& relative) const;
    bool writeFile(const QString& relative, const QByteArray& content) const;
    QByteArray readFile(const QString& relative) const;
    /// Names of the entries of a folder below the root, hidden ones included.
    QStringList entries(const QString& relativeDir) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

/// A loopback port kept bound, but not listening, for as long as the object lives: no other program can take it
/// while a test's server is down, connections to it are refused as to a free port, and an mwserver started on
/// it still binds it (both ask for a reusable address).
class ReservedPort
{
public:
    ReservedPort();
    /// @return the port, 0 when none could be bound
    quint16 port() const;

private:
    QTcpSocket m_socket;
};

/// Writes @p content to @p path, creating its folder. @return false on failure.
bool writeLocalFile(const QString& path, const QByteArray& content);
QByteArray readLocalFile(const QString& path);
