/*
 * Wraps the middleware module's file calls for one company folder and print type. Each call builds
 * its server file name with serverPath and runs only when a module is present, and reasonOf turns
 * the module's failure into a reason the user can read. list fills cdsReportList from the server
 * and turns each row's file name into a shown name. upload and download move the file, then copy
 * its modification time across: upload onto the server file, download onto the local copy through
 * SetFileModifyTime.
 */
#include "executor/manager/ReportServerFiles.h"

#include "executor/manager/ReportNames.h"
#include "middleware/client/TRemoteFiles.h"
#include "middleware/client/TdmQBServer.h"
#include "middleware/protocol/MwProtocol.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace
{

/// @return why a server request failed, in the user's words.
QString reasonOf(const TRemoteFailure& failure)
{
    // Each known transfer error is matched by its code text; any other code falls through to the
    // generic message, which quotes the code.
    const auto is = [&](const Mw::TransferError& error) { return failure.code == QLatin1String(error.code); };
    if (is(Mw::TransferNotReady)) {
        return u"没有连接到中间件服务器"_s;
    }
    if (is(Mw::TransferTimeout)) {
        return u"中间件服务器没有应答（等待超时）"_s;
    }
    if (is(Mw::TransferConnectionLost)) {
        return u"与中间件服务器的连接已断开"_s;
    }
    if (is(Mw::TransferCancelled)) {
        return u"操作已取消"_s;
    }
    return u"中间件服务器不能完成请求（错误码 %1）"_s.arg(failure.code);
}

// Starting value for each request's failure: with no module the request is skipped, so the failure
// stays NoModule and the reason says there is no connection.
const TRemoteFailure NoModule {QLatin1String(Mw::TransferNotReady.code), QLatin1String(Mw::TransferNotReady.text)};

} // namespace

ReportServerFiles::ReportServerFiles(TdmQBServer* server, const QString& serverDir, const QString& printType)
    : m_server(server)
    , FServerDir(serverDir)
    , FPrintType(printType)
{
}

bool ReportServerFiles::list(QStringList* names, QString* reason)
{
    TRemoteFailure failure = NoModule;
    if (!m_server
        || !m_server->RemoteFileList(
            FServerDir + u'\\', ReportNames::serverMask(FPrintType), cdsReportList, &failure)) {
        if (failure.notFound()) {
            // The company's folder is made by its first upload.
            names->clear();
            return true;
        }
        *reason = reasonOf(failure);
        // names is left as it was, so the caller's previous list survives a failed refresh.
        return false;
    }
    names->clear();
    const int field = cdsReportList.findField(u"FileName"_s);
    for (int row = 0; row < cdsReportList.recordCount(); ++row) {
        names->append(ReportNames::shownServerName(cdsReportList.textAt(row, field), FPrintType));
    }
    return true;
}

QString ReportServerFiles::serverPath(const QString& name) const
{
    return FServerDir + u'\\' + FPrintType + u'-' + name + u".rmf"_s;
}

ReportServerFiles::Presence ReportServerFiles::presence(const QString& name, QDateTime* time, QString* reason) const
{
    TRemoteFailure failure = NoModule;
    TRemoteFileInfo info;
    if (m_server && m_server->RemoteFiles()->GetFileInfo(serverPath(name), info, &failure)) {
        *time = info.FileModifyTime;
        return Presence::Present;
    }
    if (failure.notFound()) {
        return Presence::Absent;
    }
    *reason = reasonOf(failure);
    return Presence::Unknown;
}

QDateTime ReportServerFiles::remoteTime(const QString& name) const
{
    TRemoteFileInfo info;
    if (m_server && m_server->RemoteFiles()->GetFileInfo(serverPath(name), info)) {
        return info.FileModifyTime;
    }
    return {};
}

bool ReportServerFiles::upload(const QString& localPath, const QString& name)
{
    if (!m_server || !m_server->UploadFile(localPath, serverPath(name))) {
        return false;
    }
    // The time is copied only when the local file can still be read; a failure to set it does not
    // fail the upload.
    const QDateTime localTime = GetLocalFileTime(localPath);
    if (localTime.isValid()) {
        m_server->RemoteFiles()->SetFileModifyTime(serverPath(name), localTime);
    }
    return true;
}

bool ReportServerFiles::download(const QString& name, const QString& localPath)
{
    if (!m_server || !m_server->DownloadFile(serverPath(name), localPath)) {
        return false;
    }
    // The server is asked for the time again after the transfer; when it does not answer, the
    // invalid time leaves the local file's time unchanged.
    SetFileModifyTime(localPath, remoteTime(name));
    return true;
}

QDateTime ReportServerFiles::GetLocalFileTime(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.lastModified() : QDateTime();
}

void ReportServerFiles::SetFileModifyTime(const QString& path, const QDateTime& localTime)
{
    const QDateTime time = ReportNames::evenSecondTime(localTime);
    if (!time.isValid()) {
        return;
    }
    QFile file(path);
    // ExistingOnly keeps this from creating a missing file; a file that cannot be opened for
    // writing keeps its time.
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        file.setFileTime(time, QFileDevice::FileModificationTime);
    }
}
