#include "executor/task/TTaskTemplates.h"

#include "data/dataset/TClientDataSet.h"
#include "executor/app/ErrorGuard.h"
#include "executor/app/TesslingModules.h"
#include "executor/print/TDMPrint.h"
#include "executor/task/TaskErrors.h"
#include "executor/task/TaskState.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/TestSeams.h"
#include "platform/files/FileHash.h"
#include "platform/files/FileLock.h"
#include "platform/ini/TIniFile.h"
#include "platform/print/Printers.h"
#include "store/ReportBindSql.h"
#include "store/TdmDatabase.h"
#include "store/TemplateLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <functional>

using namespace Qt::StringLiterals;

namespace
{

const QString VersionSection = u"version"_s;
constexpr int LoadTries = 300;

/// The pause between template load tries; TESSLING_LOAD_PAUSE_MS shortens it in tests.
unsigned long loadPauseMs()
{
    return static_cast<unsigned long>(TestSeams::templateLoadPauseMs().value_or(200));
}

} // namespace

TTaskTemplates::TTaskTemplates(TaskState& state, TaskErrors& errors, TesslingModules& modules)
    : m_state(state)
    , m_errors(errors)
    , m_modules(modules)
{
}

qint32 TTaskTemplates::resultCode() const
{
    return FResultCode;
}

void TTaskTemplates::setResultCode(qint32 code)
{
    FResultCode = code;
}

QString TTaskTemplates::localCompanyFolder() const
{
    return TemplateLocations::localCompanyFolder(m_state.FLocalReportRoot, m_state.FProductName, m_state.FTotalCompany);
}

QString TTaskTemplates::serverCompanyFolder() const
{
    return TemplateLocations::serverCompanyFolder(
        m_state.FServerReportRoot, m_state.FProductName, m_state.FTotalCompany);
}

QString TTaskTemplates::templateFileName() const
{
    return TemplateLocations::templateFileName(m_state.FPrintType, m_state.FUseRange);
}

// --- server connection ------------------------------------------------------------------------------

/**
 * Creates the middleware module on first use and, once it is logged in, reads the server report folder.
 * Without a connection m_state.FServerReportRoot stays empty and server paths are relative.
 */
void TTaskTemplates::ConnServer()
{
    guarded(
        [&](const QString& message) {
            m_errors.record(u"TFrmReportPrint.ConnServer"_s, u"ConnServer报错："_s + message);
        },
        [&] {
            TdmQBServer& mw = m_modules.ConnectServer();
            if (mw.IsConnected() && m_state.FServerReportRoot.isEmpty()) {
                GetServerReportDir();
            }
        });
}

void TTaskTemplates::GetServerReportDir()
{
    QString error;
    m_state.FServerReportRoot = TemplateLocations::readServerReportDir(m_modules.server(), &error);
    if (!error.isEmpty()) {
        m_errors.record(u"设置"_s, u"获取服务端报表保存目录报错："_s + error);
    }
}

TdmQBServer& TTaskTemplates::server() const
{
    if (!m_modules.server()) {
        throw EPlatformError(u"中间件连接模块不存在"_s);
    }
    return *m_modules.server();
}

// --- versions ---------------------------------------------------------------------------------------

bool TTaskTemplates::IniPrepare()
{
    bool answer = false;
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.IniPrepare"_s, u"IniPrepare报错："_s + message);
        },
        [&] {
            m_state.FLocalIni = localCompanyFolder() + u"version.ini"_s;
            m_state.FServerIni = serverCompanyFolder() + u"version.ini"_s;
            m_state.FVersionKey = TemplateLocations::versionKey(m_state.FPrintType, m_state.FUseRange);
            answer = server().RemoteFileExists(m_state.FServerIni) || server().CreateRemoteIni(m_state.FServerIni);
        });
    return answer;
}

std::optional<int> TTaskTemplates::readServerVersion()
{
    int value = 0;
    TdmQBServer* mw = m_modules.server();
    if (!mw || !mw->ReadRemoteIniInteger(m_state.FServerIni, VersionSection, m_state.FVersionKey, 0, value)) {
        return std::nullopt;
    }
    return value;
}

bool TTaskTemplates::WhetherUpgrade()
{
    bool answer = false;
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.WhetherUpgrade"_s, u"判断本地文件是否需要升级报错："_s + message);
        },
        [&] {
            const std::optional<int> server = readServerVersion();
            if (!server) {
                return;
            }
            const int local = TIniFile(m_state.FLocalIni).readInteger(VersionSection, m_state.FVersionKey, 0);
            answer = *server > local;
        });
    return answer;
}

bool TTaskTemplates::CopyVersion()
{
    return guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.CopyVersion"_s, u"拷贝版本报错："_s + message);
        },
        [&] {
            const int server = readServerVersion().value_or(0);
            if (!TIniFile(m_state.FLocalIni).writeInteger(VersionSection, m_state.FVersionKey, server)) {
                throw EPlatformError(u"无法写入文件："_s + m_state.FLocalIni);
            }
        });
}

/**
 * Raises the server's version of m_state.FVersionKey by one after an upload.
 * @return false when the server's number cannot be read (nothing is written then, so a server that merely
 *         did not answer keeps its number) or the write fails
 */
bool TTaskTemplates::ServerVersionAdd1()
{
    bool answer = false;
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.ServerVersionAdd1"_s, u"服务端文件版本更新报错："_s + message);
        },
        [&] {
            const std::optional<int> current = readServerVersion();
            if (!current) {
                return;
            }
            answer =
                server().WriteRemoteIniInteger(m_state.FServerIni, VersionSection, m_state.FVersionKey, *current + 1);
        });
    return answer;
}

// --- template file ----------------------------------------------------------------------------------

bool TTaskTemplates::ReportFilePrepare(QString& path)
{
    bool answer = false;
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"准备报表文件报错："_s + message); },
        [&] {
            path = localCompanyFolder() + templateFileName();
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!QFileInfo::exists(path)) {
                Down();
            }
            if (!QFileInfo::exists(path)) {
                CopyReport();
            }
            if (!QFileInfo::exists(path)) {
                m_errors.report(u"报表"_s, u"找不到报表文件："_s + path);
                return;
            }
            answer = true;
        });
    return answer;
}

void TTaskTemplates::CopyReport()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.CopyReport"_s, u"CopyReport报错："_s + message);
        },
        [&] {
            const QString target = localCompanyFolder() + templateFileName();
            QString source = m_state.FLocalReportRoot + u"模版/[空报表].rmf"_s;
            const QStringList defaults {localCompanyFolder() + u"Public/"_s + m_state.FPrintType + u".rmf"_s,
                m_state.FLocalReportRoot + m_state.FProductName + u"/Public/"_s + m_state.FPrintType + u".rmf"_s};
            for (const QString& candidate : defaults) {
                if (QFileInfo(candidate).isFile()) {
                    source = candidate;
                    break;
                }
            }
            const QString folder = QFileInfo(target).absolutePath();
            if (!QDir().mkpath(folder)) {
                m_errors.record(u"报表"_s, u"创建目录失败："_s + target);
            }
            if (QFileInfo(target).isFile()) {
                QFile::remove(target);
            }
            if (!QFile::copy(source, target)) {
                m_errors.record(u"报表"_s, u"报表拷贝失败："_s + target);
            }
        });
}

bool TTaskTemplates::IsFileInUse(const QString& fileName)
{
    return FileLock::isFileInUse(fileName);
}

/**
 * Finds or fetches the task's template and loads it, waiting while another process writes it (300 tries,
 * 200 ms apart); then binds the data, turns the print dialog off and chooses the printer.
 * @return true when the report is ready to print or show
 */
bool TTaskTemplates::ReportPrepare()
{
    bool answer = false;
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"准备报表报错："_s + message); },
        [&] {
            QString path;
            if (!ReportFilePrepare(path)) {
                return;
            }
            TDMPrint* module = m_modules.reportModule();
            if (!module) {
                throw EPlatformError(u"报表模块不存在"_s);
            }
            TRMReport& report = module->RMReport;
            const unsigned long pause = loadPauseMs();
            for (int i = 1; i <= LoadTries; ++i) {
                QString error;
                const bool inUse = IsFileInUse(path);
                if (!inUse && report.LoadFromFile(path, &error)) {
                    break;
                }
                if (i == LoadTries) {
                    throw EPlatformError(inUse || error.isEmpty() ? u"加载报表失败！"_s : error);
                }
                QThread::msleep(pause);
            }
            if (module->cds1.recordCount() > 0) {
                report.setDataset(&module->DataSet1);
            }
            report.setShowPrintDialog(false);
            if (m_state.FReportSetPrinter != u"1") {
                report.setPrinterName(GetPrinterName());
            }
            answer = true;
        });
    return answer;
}

/**
 * @return the task's printer when installed, else the printer bound to the report in ReportBind when
 *         installed, else "默认打印机". Installed names are matched ignoring case and answered as installed.
 *         A bound printer that is not installed (any more) is recorded before the default printer is answered.
 */
QString TTaskTemplates::GetPrinterName()
{
    QString name = TRMReport::defaultPrinterName();
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.GetPrinterName"_s, u"GetPrinterName报错："_s + message);
        },
        [&] {
            const QStringList installed = Printers::installedPrinters();
            const auto installedName = [&installed](const QString& wanted) {
                for (const QString& printer : installed) {
                    if (printer.compare(wanted, Qt::CaseInsensitive) == 0) {
                        return printer;
                    }
                }
                return QString();
            };
            if (!m_state.FPrinter.isEmpty() && !installedName(m_state.FPrinter).isEmpty()) {
                name = installedName(m_state.FPrinter);
                return;
            }
            const QString sql = ReportBindSql::query(
                m_state.FProductName, m_state.FTotalCompany, m_state.FPrintType, m_state.FUseRange);
            TClientDataSet rows;
            TdmDatabase* database = m_modules.database();
            if (database && database->OpenSQL(sql, rows) && rows.recordCount() > 0) {
                rows.first();
                const QString wanted = rows.text(u"PrinterName"_s);
                const QString bound = installedName(wanted);
                if (!bound.isEmpty()) {
                    name = bound;
                } else if (!wanted.trimmed().isEmpty() && wanted != TRMReport::defaultPrinterName()) {
                    // The job lands on the default printer: the record tells why a receipt came out there.
                    m_errors.record(u"报表"_s, u"绑定的打印机不存在：%1，改用默认打印机"_s.arg(wanted));
                }
            }
        });
    return name;
}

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

bool TTaskTemplates::GetFileList(const QString& dir, const QString& mask, QStringList& list)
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
void TTaskTemplates::transferFailed(const QString& verb, const QString& localFile) const
{
    m_errors.record(u"报表"_s, u"报表"_s + verb + u"失败："_s + localFile);
    m_errors.show(verb + u"失败:"_s + server().LastTransferCode() + server().LastTransferError());
}

/// One direction of a template transfer. Each test gets a file's local and server path.
struct TTaskTemplates::TransferSide {
    QString verb; ///< "上传" or "下载"
    std::function<bool(const QString& localFile, const QString& serverFile)> sourceHas;
    std::function<bool(const QString& localFile, const QString& serverFile)> targetHas;
    std::function<bool(const QString& localFile, const QString& serverFile)> send;
    std::function<void()> countVersion; ///< after a file was sent
    bool namesFromServer = false; ///< listed names must not reach outside the local folder
};

void TTaskTemplates::sendFile(const TransferSide& side, const QString& localFile, const QString& serverFile)
{
    if (side.send(localFile, serverFile)) {
        setResultCode(1);
        side.countVersion();
    } else {
        transferFailed(side.verb, localFile);
    }
}

bool TTaskTemplates::sendFolder(
    const TransferSide& side, const QStringList& names, const QString& localFolder, const QString& serverFolder)
{
    bool failed = false;
    for (const QString& name : names) {
        if (side.namesFromServer && !TemplateLocations::partRefusal(u"FileName"_s, name, false).isEmpty()) {
            failed = true;
            m_errors.record(u"报表"_s, u"报表"_s + side.verb + u"失败："_s + localFolder + name);
            continue;
        }
        const QString localFile = localFolder + name;
        const QString serverFile = serverFolder + name;
        m_state.FVersionKey = TemplateLocations::versionKeyOfFile(name);
        if (!side.sourceHas(localFile, serverFile)) {
            continue;
        }
        if (side.targetHas(localFile, serverFile) && sameContent(server(), localFile, serverFile)) {
            continue;
        }
        if (side.send(localFile, serverFile)) {
            side.countVersion();
        } else {
            failed = true;
            transferFailed(side.verb, localFile);
        }
    }
    return !failed;
}

/**
 * Sends the task's template (single mode) or every changed template of the company folder to the server;
 * each sent file raises the server's version number, which the local version file then takes. Sets
 * FResultCode: 1 all sent, 2 the single file failed, 3 a file of the folder failed or the folder is missing.
 */
void TTaskTemplates::Upload()
{
    guarded([&](const QString& message) { m_errors.report(u"TFrmReportPrint.Upload"_s, u"Upload报错："_s + message); },
        [&] {
            setResultCode(2);
            ConnServer();
            TdmQBServer& mw = server();
            const QString localFolder = localCompanyFolder();
            const QString serverFolder = serverCompanyFolder();
            const TransferSide side {u"上传"_s,
                [](const QString& localFile, const QString&) { return QFileInfo(localFile).isFile(); },
                [&mw](const QString&, const QString& serverFile) { return mw.RemoteFileExists(serverFile); },
                [&mw](const QString& localFile, const QString& serverFile) {
                    return mw.UploadFile(localFile, serverFile);
                },
                [this] {
                    ServerVersionAdd1();
                    CopyVersion();
                }};
            const auto makeServerFolder = [&] {
                if (!mw.RemoteDirectoryExists(serverFolder)) {
                    mw.RemoteCreateDir(serverFolder);
                }
            };

            if (singleMode(m_state.FPrintType, m_state.FUseRange)) {
                const QString localFile = localFolder + templateFileName();
                if (!QFileInfo(localFile).isFile()) {
                    m_errors.show(u"上传失败，不存在该文件！"_s);
                    return;
                }
                makeServerFolder();
                sendFile(side, localFile, serverFolder + templateFileName());
                return;
            }

            bool failed = false;
            QStringList names;
            if (!QFileInfo(localFolder).isDir()) {
                failed = true;
                m_errors.show(u"上传失败，不存在该目录！"_s);
            } else {
                makeServerFolder();
                if (!GetFileList(localFolder, u"*.rmf"_s, names)) {
                    failed = true;
                    m_errors.report(u"报表"_s, u"报表上传失败，无法列出本地文件夹："_s + localFolder);
                }
            }
            const bool sent = sendFolder(side, names, localFolder, serverFolder);
            setResultCode(failed || !sent ? 3 : 1);
        });
}

/**
 * Fetches the task's template (single mode, always) or every template of the server's company folder whose
 * content differs (folder mode); each fetched file's server version goes into the local version file.
 * Sets FResultCode as Upload does.
 */
void TTaskTemplates::Down()
{
    guarded([&](const QString& message) { m_errors.report(u"TFrmReportPrint.Down"_s, u"Down报错："_s + message); },
        [&] {
            setResultCode(2);
            ConnServer();
            TdmQBServer& mw = server();
            const QString localFolder = localCompanyFolder();
            const QString serverFolder = serverCompanyFolder();
            const TransferSide side {u"下载"_s,
                [&mw](const QString&, const QString& serverFile) { return mw.RemoteFileExists(serverFile); },
                [](const QString& localFile, const QString&) { return QFileInfo(localFile).isFile(); },
                [&mw](const QString& localFile, const QString& serverFile) {
                    return downloadLocked(mw, serverFile, localFile);
                },
                [this] { CopyVersion(); },
                true};

            if (singleMode(m_state.FPrintType, m_state.FUseRange)) {
                const QString localFile = localFolder + templateFileName();
                const QString serverFile = serverFolder + templateFileName();
                if (!mw.RemoteFileExists(serverFile)) {
                    m_errors.show(u"下载失败，服务器不存在该文件！"_s + QChar(13) + serverFile);
                    return;
                }
                QDir().mkpath(localFolder);
                sendFile(side, localFile, serverFile);
                return;
            }

            bool failed = false;
            QStringList names;
            if (!mw.RemoteDirectoryExists(serverFolder)) {
                failed = true;
                m_errors.show(u"下载失败，服务器不存在该目录！"_s);
            } else {
                QDir().mkpath(localFolder);
                TClientDataSet entries;
                if (!mw.RemoteFileList(serverFolder, u"*.rmf"_s, entries)) {
                    // A listing that failed is a failed run, not an empty folder.
                    failed = true;
                    m_errors.report(u"报表"_s, u"报表下载失败，无法列出服务端文件夹："_s + serverFolder);
                }
                const int nameField = entries.findField(u"FileName"_s);
                for (int row = 0; nameField >= 0 && row < entries.recordCount(); ++row) {
                    names.append(entries.textAt(row, nameField));
                }
            }
            const bool sent = sendFolder(side, names, localFolder, serverFolder);
            setResultCode(failed || !sent ? 3 : 1);
        });
}
