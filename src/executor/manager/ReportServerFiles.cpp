#include "executor/manager/ReportServerFiles.h"

#include "executor/manager/ReportNames.h"
#include "middleware/client/TRemoteFiles.h"
#include "middleware/client/TdmQBServer.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

ReportServerFiles::ReportServerFiles(TdmQBServer* server, const QString& serverDir, const QString& printType)
    : m_server(server)
    , FServerDir(serverDir)
    , FPrintType(printType)
{
}

bool ReportServerFiles::list(QStringList* names)
{
    if (!m_server
        || !m_server->RemoteFileList(FServerDir + u'\\', ReportNames::serverMask(FPrintType), cdsReportList)) {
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
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        file.setFileTime(time, QFileDevice::FileModificationTime);
    }
}
