// Template upload and download of TFrmReportPrint.
#include "data/dataset/TClientDataSet.h"
#include "executor/app/ErrorGuard.h"
#include "executor/app/TFrmReportPrint.h"
#include "executor/task/PathParts.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/files/FileHash.h"
#include "platform/files/FileLock.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace
{

/// Single mode moves one template; folder mode (print type or scope empty) the whole company folder.
bool singleMode(const QString& printType, const QString& useRange)
{
    return !printType.isEmpty() && !useRange.isEmpty();
}

/// @return true when the server's digest of its file equals the local file's content digest.
bool sameContent(TdmQBServer& mw, const QString& localFile, const QString& serverFile)
{
    QString remote;
    return mw.RemoteFileMD5(serverFile, remote)
        && remote.compare(FileHash::md5Hex(localFile), Qt::CaseInsensitive) == 0;
}

/// Downloads over an existing template while holding its writer's lock, so that another Tessling that is
/// about to load it waits until the new content is in place (the middleware replaces the file whole).
bool downloadLocked(TdmQBServer& mw, const QString& serverFile, const QString& localFile)
{
    FileLock lock(localFile);
    lock.lock(5000, nullptr, false); // best effort: a missing file needs no lock, a stuck holder no wait
    return mw.DownloadFile(serverFile, localFile);
}

} // namespace

QString TFrmReportPrint::versionKeyOf(const QString& fileName)
{
    QString key = fileName;
    const qsizetype at = key.indexOf(u".rmf"_s, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        key.remove(at, 4);
    }
    return key;
}

bool TFrmReportPrint::GetFileList(const QString& dir, const QString& mask, QStringList& list)
{
    list.clear();
    const QDir folder(dir);
    if (!folder.exists() || !folder.isReadable()) {
        return false;
    }
    // Names sorted, so that a folder run handles its files in a stable order.
    list = folder.entryList({mask}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    return true;
}

/**
 * Records and shows a failed transfer of @p localFile with the code and text the middleware gave.
 * @param verb "上传" or "下载"
 */
void TFrmReportPrint::transferFailed(const QString& verb, const QString& localFile) const
{
    recordError(u"报表"_s, u"报表"_s + verb + u"失败："_s + localFile);
    showMessage(verb + u"失败:"_s + server().LastTransferCode() + server().LastTransferError());
}

/**
 * Sends the task's template (single mode) or every changed template of the company folder to the server;
 * each sent file raises the server's version number, which the local version file then takes. Sets
 * FResultCode: 1 all sent, 2 the single file failed, 3 a file of the folder failed or the folder is missing.
 */
void TFrmReportPrint::Upload()
{
    guarded([&](const QString& message) { reportError(u"TFrmReportPrint.Upload"_s, u"Upload报错："_s + message); },
        [&] {
            FResultCode = 2;
            ConnServer();
            TdmQBServer& mw = server();
            const QString localFolder = localCompanyFolder();
            const QString serverFolder = serverCompanyFolder();

            if (singleMode(FPrintType, FUseRange)) {
                const QString localFile = localFolder + templateFileName();
                if (!QFileInfo(localFile).isFile()) {
                    showMessage(u"上传失败，不存在该文件！"_s);
                    return;
                }
                if (!mw.RemoteDirectoryExists(serverFolder)) {
                    mw.RemoteCreateDir(serverFolder);
                }
                if (mw.UploadFile(localFile, serverFolder + templateFileName())) {
                    FResultCode = 1;
                    ServerVersionAdd1();
                    CopyVersion();
                } else {
                    transferFailed(u"上传"_s, localFile);
                }
                return;
            }

            bool failed = false;
            QStringList names;
            if (!QFileInfo(localFolder).isDir()) {
                failed = true;
                showMessage(u"上传失败，不存在该目录！"_s);
            } else {
                if (!mw.RemoteDirectoryExists(serverFolder)) {
                    mw.RemoteCreateDir(serverFolder);
                }
                if (!GetFileList(localFolder, u"*.rmf"_s, names)) {
                    failed = true;
                    reportError(u"报表"_s, u"报表上传失败，无法列出本地文件夹："_s + localFolder);
                }
            }
            for (const QString& name : std::as_const(names)) {
                const QString localFile = localFolder + name;
                const QString serverFile = serverFolder + name;
                FVersionKey = versionKeyOf(name);
                if (!QFileInfo(localFile).isFile()) {
                    continue;
                }
                if (mw.RemoteFileExists(serverFile) && sameContent(mw, localFile, serverFile)) {
                    continue;
                }
                if (mw.UploadFile(localFile, serverFile)) {
                    ServerVersionAdd1();
                    CopyVersion();
                } else {
                    failed = true;
                    transferFailed(u"上传"_s, localFile);
                }
            }
            FResultCode = failed ? 3 : 1;
        });
}

/**
 * Fetches the task's template (single mode, always) or every template of the server's company folder whose
 * content differs (folder mode); each fetched file's server version goes into the local version file.
 * Sets FResultCode as Upload does.
 */
void TFrmReportPrint::Down()
{
    guarded([&](const QString& message) { reportError(u"TFrmReportPrint.Down"_s, u"Down报错："_s + message); },
        [&] {
            FResultCode = 2;
            ConnServer();
            TdmQBServer& mw = server();
            const QString localFolder = localCompanyFolder();
            const QString serverFolder = serverCompanyFolder();

            if (singleMode(FPrintType, FUseRange)) {
                const QString localFile = localFolder + templateFileName();
                const QString serverFile = serverFolder + templateFileName();
                if (!mw.RemoteFileExists(serverFile)) {
                    showMessage(u"下载失败，服务器不存在该文件！"_s + QChar(13) + serverFile);
                    return;
                }
                QDir().mkpath(localFolder);
                if (downloadLocked(mw, serverFile, localFile)) {
                    FResultCode = 1;
                    CopyVersion();
                } else {
                    transferFailed(u"下载"_s, localFile);
                }
                return;
            }

            bool failed = false;
            TClientDataSet entries;
            if (!mw.RemoteDirectoryExists(serverFolder)) {
                failed = true;
                showMessage(u"下载失败，服务器不存在该目录！"_s);
            } else {
                QDir().mkpath(localFolder);
                if (!mw.RemoteFileList(serverFolder, u"*.rmf"_s, entries)) {
                    // A listing that failed is a failed run, not an empty folder.
                    failed = true;
                    reportError(u"报表"_s, u"报表下载失败，无法列出服务端文件夹："_s + serverFolder);
                }
            }
            const int nameField = entries.findField(u"FileName"_s);
            for (int row = 0; nameField >= 0 && row < entries.recordCount(); ++row) {
                const QString name = entries.textAt(row, nameField);
                if (!PathParts::check(u"FileName"_s, name, false).isEmpty()) {
                    // A name from the server must not reach outside the local folder.
                    failed = true;
                    recordError(u"报表"_s, u"报表下载失败："_s + localFolder + name);
                    continue;
                }
                const QString localFile = localFolder + name;
                const QString serverFile = serverFolder + name;
                FVersionKey = versionKeyOf(name);
                if (!mw.RemoteFileExists(serverFile)) {
                    continue;
                }
                if (QFileInfo(localFile).isFile() && sameContent(mw, localFile, serverFile)) {
                    continue;
                }
                if (downloadLocked(mw, serverFile, localFile)) {
                    CopyVersion();
                } else {
                    failed = true;
                    transferFailed(u"下载"_s, localFile);
                }
            }
            FResultCode = failed ? 3 : 1;
        });
}
