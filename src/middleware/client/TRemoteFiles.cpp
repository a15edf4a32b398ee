#include "middleware/client/TRemoteFiles.h"

#include "data/dataset/TClientDataSet.h"
#include "middleware/client/TUserConnection.h"

#include <QCborMap>

using namespace Qt::StringLiterals;

namespace
{

TUserConnection::Reply callRemoteFiles(TUserConnection* connection, int function, const QCborMap& params)
{
    return connection->call(Mw::publicRequest(Mw::NameRemoteFiles, function, params));
}

/// Copies the reply's error into @p failure when the caller asked for it.
void noteFailure(const TUserConnection::Reply& reply, TRemoteFailure* failure)
{
    if (failure) {
        failure->code = reply.errorCode;
        failure->text = reply.errorText;
    }
}

QCborMap oneParam(const QString& name, const QString& value)
{
    QCborMap params;
    params[name] = value;
    return params;
}

} // namespace

bool TRemoteFailure::notFound() const
{
    return code == Mw::ErrNotFound;
}

TRemoteFiles::TRemoteFiles(TUserConnection* connection)
    : m_connection(connection)
{
}

/// Asks whether @p fileName is an existing file (a folder is not). @return false as well when not answered.
bool TRemoteFiles::FileExists(const QString& fileName)
{
    const auto reply = callRemoteFiles(m_connection, Mw::FnFileExists, oneParam(u"FileName"_s, fileName));
    return reply.ok && reply.items.value(u"FileExists"_s).toBool();
}

/// Asks whether @p directoryName is an existing folder. @return false as well when not answered.
bool TRemoteFiles::DirectoryExists(const QString& directoryName)
{
    const auto reply =
        callRemoteFiles(m_connection, Mw::FnDirectoryExists, oneParam(u"DirectoryName"_s, directoryName));
    return reply.ok && reply.items.value(u"DirectoryExists"_s).toBool();
}

bool TRemoteFiles::CreateDir(const QString& dirName)
{
    return callRemoteFiles(m_connection, Mw::FnCreateDir, oneParam(u"DirName"_s, dirName)).ok;
}

bool TRemoteFiles::FileMD5(const QString& fileName, QString& md5)
{
    const auto reply = callRemoteFiles(m_connection, Mw::FnFileMD5, oneParam(u"FileName"_s, fileName));
    if (!reply.ok) {
        return false;
    }
    md5 = reply.items.value(u"FileMD5Value"_s).toString();
    return true;
}

bool TRemoteFiles::FileList(
    const QString& path, const QString& fileMask, TClientDataSet& target, TRemoteFailure* failure)
{
    QCborMap params;
    params[u"Path"_s] = path;
    params[u"FileAttributes"_s] = 63; // every kind of entry, folders included
    params[u"FileMask"_s] = fileMask;
    const auto reply = callRemoteFiles(m_connection, Mw::FnFileList, params);
    if (!reply.ok) {
        noteFailure(reply, failure);
        return false;
    }
    // Load into a copy first so that a bad packet leaves the caller's set as it was.
    TClientDataSet list;
    if (!list.loadPacket(reply.items.value(u"FileList"_s).toByteArray())) {
        if (failure) {
            *failure = {QString(Mw::ErrFailed), u"File list cannot be read."_s};
        }
        return false;
    }
    target = std::move(list);
    return true;
}

bool TRemoteFiles::GetFileInfo(const QString& fileName, TRemoteFileInfo& info, TRemoteFailure* failure)
{
    const auto reply = callRemoteFiles(m_connection, Mw::FnFileInfo, oneParam(u"FileName"_s, fileName));
    if (!reply.ok) {
        noteFailure(reply, failure);
        return false;
    }
    info.FileName = reply.items.value(u"FileName"_s).toString();
    info.FileSize = reply.items.value(u"FileSize"_s).toInteger();
    info.FileAttributes = int(reply.items.value(u"FileAttributes"_s).toInteger());
    info.FileModifyTime = QDateTime::fromMSecsSinceEpoch(reply.items.value(u"FileModifyTime"_s).toInteger());
    return true;
}

bool TRemoteFiles::SetFileModifyTime(const QString& fileName, const QDateTime& modifyTime)
{
    if (!modifyTime.isValid()) {
        return false;
    }
    QCborMap params;
    params[u"FileName"_s] = fileName;
    params[u"FileModifyTime"_s] = modifyTime.toMSecsSinceEpoch();
    return callRemoteFiles(m_connection, Mw::FnSetFileModifyTime, params).ok;
}
