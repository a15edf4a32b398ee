#pragma once

#include "data/dataset/TClientDataSet.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TdmQBServer;

/// The report manager's reports on the middleware server: the company's server report folder listed for one
/// print type, uploads and downloads that carry a file's modification time across, and the file times the
/// replace prompt shows.
///
/// A server name is the shown name of a report: the server file is FServerDir + "\" + FPrintType + "-" + name
/// + ".rmf". Every call waits until the server answers (under the caller's InterruptibleWait its events keep
/// turning and an interruption ends the call as failed); without a middleware module every call fails. Reasons
/// are in the user's words. Main thread only.
class ReportServerFiles
{
public:
    /// The largest report file that may be uploaded.
    static constexpr qint64 MaxUploadSize = 5 * 1024 * 1024;

    /// What the server said about one report.
    enum class Presence {
        Present, ///< the server has it
        Absent, ///< the server answered that it has not
        Unknown, ///< the server did not answer
    };

    /// @param server the middleware module (not owned; may be nullptr)
    /// @param serverDir the company's server report folder (Windows form), no trailing "\"
    ReportServerFiles(TdmQBServer* server, const QString& serverDir, const QString& printType);

    /// Lists the server's reports of the print type. A company folder the server does not have yet holds none.
    /// @param names receives the shown names in the server's order; untouched on failure
    /// @param reason receives why the listing failed
    /// @return false when the listing failed
    bool list(QStringList* names, QString* reason);
    /// Asks the server whether it has the report named @p name.
    /// @param time receives the server file's modification time when Present
    /// @param reason receives why there is no answer when Unknown
    Presence presence(const QString& name, QDateTime* time, QString* reason) const;
    /// @return the server path of the report named @p name.
    QString serverPath(const QString& name) const;
    /// @return the server file's modification time, invalid when the server does not answer.
    QDateTime remoteTime(const QString& name) const;
    /// Uploads @p localPath as @p name and gives the server file the local file's time.
    /// @return false when the transfer failed
    bool upload(const QString& localPath, const QString& name);
    /// Downloads @p name to @p localPath and gives it the server file's time.
    /// @return false when the transfer failed (@p localPath is then as it was)
    bool download(const QString& name, const QString& localPath);

    /// @return the last-write time of exactly @p path (local time), invalid when it cannot be read.
    static QDateTime GetLocalFileTime(const QString& path);
    /// Sets @p path's last-write time to @p localTime cut to an even second; years outside 1980..2107 and
    /// every failure leave the file as it was.
    static void SetFileModifyTime(const QString& path, const QDateTime& localTime);

private:
    TdmQBServer* m_server;
    QString FServerDir;
    QString FPrintType;
    TClientDataSet cdsReportList;
};
