#pragma once

#include <QDateTime>
#include <QString>

class TClientDataSet;
class TUserConnection;

/// Attributes of one remote file or folder. Valid only when the request answered true.
struct TRemoteFileInfo {
    QString FileName; ///< name without folder
    qint64 FileSize = 0; ///< bytes; 0 for a folder
    int FileAttributes = 0; ///< Windows attribute bits: 0x10 folder, 0x20 archive (plain file), 0x01 read-only
    QDateTime FileModifyTime; ///< local time
};

/// Why a remote-files request answered false. When the server answered, code is its ErrorCode ("1002" no such
/// file or folder, "1003" failed, ...); when it did not, one of the transfer codes (0250102 not logged in,
/// 0250108 no answer within the task time limit, 0250109 connection lost, 0250112 the caller gave up). text is
/// the matching English text.
struct TRemoteFailure {
    QString code;
    QString text;

    /// @return true when the server answered that the file or folder is not there.
    bool notFound() const;
};

/// Remote file-system queries of the "RemoteFiles" module. Thread-safe; each call blocks until the answer
/// or the task time limit and answers false when not logged in, on a negative answer or on a failed call.
class TRemoteFiles
{
public:
    explicit TRemoteFiles(TUserConnection* connection);

    bool FileExists(const QString& fileName);
    bool DirectoryExists(const QString& directoryName);
    bool CreateDir(const QString& dirName);
    /// @param md5 receives 32 lowercase hex digits; untouched on failure.
    bool FileMD5(const QString& fileName, QString& md5);
    /// Entries of @p path matching @p fileMask into @p target; untouched on failure.
    /// @param failure receives why the listing failed (optional)
    bool FileList(
        const QString& path, const QString& fileMask, TClientDataSet& target, TRemoteFailure* failure = nullptr);
    /// @param info receives the file's attributes; untouched on failure (missing file, no server).
    /// @param failure receives why there is no answer (optional): notFound() for a missing file
    bool GetFileInfo(const QString& fileName, TRemoteFileInfo& info, TRemoteFailure* failure = nullptr);
    /// Sets the remote file's modification time (a local date-time).
    bool SetFileModifyTime(const QString& fileName, const QDateTime& modifyTime);

private:
    TUserConnection* m_connection;
};
