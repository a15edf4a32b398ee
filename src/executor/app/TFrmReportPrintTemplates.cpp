// Templates, versions and printer choice of TFrmReportPrint.
#include "executor/app/ErrorGuard.h"
#include "executor/app/TFrmReportPrint.h"
#include "executor/print/TDMPrint.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/files/FileLock.h"
#include "platform/ini/TIniFile.h"
#include "platform/print/Printers.h"
#include "store/TdmDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace
{

// The section in both version.ini files that holds one version number per template, keyed
// "PrintType-UseRange".
const QString VersionSection = u"version"_s;
// With the default 200 ms pause, ReportPrepare waits about a minute: 300 tries with 299 pauses
// between them, since the last try throws before sleeping.
constexpr int LoadTries = 300;

/// The pause between template load tries; TESSLING_LOAD_PAUSE_MS shortens it in tests.
unsigned long loadPauseMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TESSLING_LOAD_PAUSE_MS", &ok);
    // A value that is missing, unparsable or negative falls back to 200 ms; 0 is allowed and
    // removes the pause.
    return ok && value >= 0 ? static_cast<unsigned long>(value) : 200;
}

} // namespace

QString TFrmReportPrint::localCompanyFolder() const
{
    // No separator is added after the root, so the root must end with one. Root "C:/R/", product
    // "P" and company "C" give "C:/R/P/C/".
    return FLocalReportRoot + FProductName + u'/' + FTotalCompany + u'/';
}

QString TFrmReportPrint::serverCompanyFolder() const
{
    // Backslashes as on the server. With an empty server root the result is relative, as "P\C\".
    return FServerReportRoot + FProductName + u'\\' + FTotalCompany + u'\\';
}

QString TFrmReportPrint::templateFileName() const
{
    // Print type "Invoice" with scope "A" gives "Invoice-A.rmf"; the same "type-scope" text is the
    // version key.
    return FPrintType + u'-' + FUseRange + u".rmf"_s;
}

// --- server connection ------------------------------------------------------------------------------

/**
 * Creates the middleware module on first use and, once it is logged in, reads the server report folder.
 * Without a connection FServerReportRoot stays empty and server paths are relative.
 */
void TFrmReportPrint::ConnServer()
{
    guarded(
        [&](const QString& message) { recordError(u"TFrmReportPrint.ConnServer"_s, u"ConnServer报错："_s + message); },
        [&] {
            // The module is created once; later calls reuse it.
            if (!dmQBServer) {
                dmQBServer = new TdmQBServer();
            }
            // GetServerReportDir always leaves a non-empty root, so the folder is read only once.
            if (dmQBServer->IsConnected() && FServerReportRoot.isEmpty()) {
                GetServerReportDir();
            }
        });
}

void TFrmReportPrint::GetServerReportDir()
{
    guarded([&](const QString& message) { recordError(u"设置"_s, u"获取服务端报表保存目录报错："_s + message); },
        [&] {
            // The fallback is set first, so a failed query, an empty result or an empty SetValue1
            // still leaves a root.
            FServerReportRoot = u"X:\\ReportServer\\"_s;
            // The run of spaces keeps "PublicSet" and "WHERE" apart.
            const QString sql = u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet"_s + QString(38, u' ')
                + u"WHERE OrganizationCode = "_s + TdmDatabase::QuotedStr(u"nbsKorvane"_s) + u" AND SetName = "_s
                + TdmDatabase::QuotedStr(u"服务端报表保存目录"_s);
            TClientDataSet rows;
            if (dmQBServer->OpenSQL(sql, rows) && rows.recordCount() > 0) {
                rows.first();
                QString value = rows.text(u"SetValue1"_s);
                if (!value.isEmpty()) {
                    if (!value.endsWith(u'\\')) {
                        // The root must end with a backslash, since serverCompanyFolder appends
                        // the product name directly.
                        value += u'\\';
                    }
                    FServerReportRoot = value;
                }
            }
        });
}

TdmQBServer& TFrmReportPrint::server() const
{
    if (!dmQBServer) {
        // Throws instead of answering null; the callers here call it inside guarded, whose handler
        // then gets the message.
        throw EPlatformError(u"中间件连接模块不存在"_s);
    }
    return *dmQBServer;
}

// --- versions ---------------------------------------------------------------------------------------

bool TFrmReportPrint::IniPrepare()
{
    bool answer = false;
    guarded(
        [&](const QString& message) { reportError(u"TFrmReportPrint.IniPrepare"_s, u"IniPrepare报错："_s + message); },
        [&] {
            // Sets the three fields that the other version methods read, so IniPrepare must run
            // before them.
            FLocalIni = localCompanyFolder() + u"version.ini"_s;
            FServerIni = serverCompanyFolder() + u"version.ini"_s;
            FVersionKey = FPrintType + u'-' + FUseRange;
            // The ini is created only when it is missing; the answer is true when it exists or its
            // creation succeeded.
            answer = server().RemoteFileExists(FServerIni) || server().CreateRemoteIni(FServerIni);
        });
    return answer;
}

std::optional<int> TFrmReportPrint::readServerVersion()
{
    int value = 0;
    // No module or a failed read gives no value. A missing key in a readable file answers 0, which
    // stays distinct from "no answer".
    if (!dmQBServer || !dmQBServer->ReadRemoteIniInteger(FServerIni, VersionSection, FVersionKey, 0, value)) {
        return std::nullopt;
    }
    return value;
}

bool TFrmReportPrint::WhetherUpgrade()
{
    bool answer = false;
    guarded(
        [&](const QString& message) {
            reportError(u"TFrmReportPrint.WhetherUpgrade"_s, u"判断本地文件是否需要升级报错："_s + message);
        },
        [&] {
            const std::optional<int> server = readServerVersion();
            if (!server) {
                // A server that gives no number is never treated as newer.
                return;
            }
            // A local file or key that is missing reads as 0, so any server version above 0 counts
            // as newer.
            const int local = TIniFile(FLocalIni).readInteger(VersionSection, FVersionKey, 0);
            // Server 5 against local 3 gives true; an equal or higher local number gives false.
            answer = *server > local;
        });
    return answer;
}

bool TFrmReportPrint::CopyVersion()
{
    return guarded(
        [&](const QString& message) { reportError(u"TFrmReportPrint.CopyVersion"_s, u"拷贝版本报错："_s + message); },
        [&] {
            // Without a server answer the local version becomes 0, so the next WhetherUpgrade sees
            // any server number above 0 as newer.
            const int server = readServerVersion().value_or(0);
            // A failed write is turned into an exception so that the error handler reports it.
            if (!TIniFile(FLocalIni).writeInteger(VersionSection, FVersionKey, server)) {
                throw EPlatformError(u"无法写入文件："_s + FLocalIni);
            }
        });
}

/**
 * Raises the server's version of FVersionKey by one after an upload.
 * @return false when the server's number cannot be read (nothing is written then, so a server that merely
 *         did not answer keeps its number) or the write fails
 */
bool TFrmReportPrint::ServerVersionAdd1()
{
    bool answer = false;
    guarded(
        [&](const QString& message) {
            reportError(u"TFrmReportPrint.ServerVersionAdd1"_s, u"服务端文件版本更新报错："_s + message);
        },
        [&] {
            const std::optional<int> current = readServerVersion();
            if (!current) {
                return;
            }
            // Server 4 becomes 5; the answer is the write's result.
            answer = server().WriteRemoteIniInteger(FServerIni, VersionSection, FVersionKey, *current + 1);
        });
    return answer;
}

// --- template file ----------------------------------------------------------------------------------

bool TFrmReportPrint::ReportFilePrepare(QString& path)
{
    bool answer = false;
    guarded([&](const QString& message) { reportError(u"报表"_s, u"准备报表文件报错："_s + message); },
        [&] {
            path = localCompanyFolder() + templateFileName();
            // The folder is made first, so that both Down and CopyReport can write there.
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Server first, then a local default, then give up; each step runs only while the file
            // is still missing.
            if (!QFileInfo::exists(path)) {
                Down();
            }
            if (!QFileInfo::exists(path)) {
                CopyReport();
            }
            if (!QFileInfo::exists(path)) {
                // The failure is reported here and the answer stays false.
                reportError(u"报表"_s, u"找不到报表文件："_s + path);
                return;
            }
            answer = true;
        });
    return answer;
}

void TFrmReportPrint::CopyReport()
{
    guarded(
        [&](const QString& message) { reportError(u"TFrmReportPrint.CopyReport"_s, u"CopyReport报错："_s + message); },
        [&] {
            const QString target = localCompanyFolder() + templateFileName();
            // The empty template is used only when neither default below exists as a file.
            QString source = FLocalReportRoot + u"模版/[空报表].rmf"_s;
            // The company's Public folder comes before the product's, and the first existing file
            // wins.
            const QStringList defaults {localCompanyFolder() + u"Public/"_s + FPrintType + u".rmf"_s,
                FLocalReportRoot + FProductName + u"/Public/"_s + FPrintType + u".rmf"_s};
            for (const QString& candidate : defaults) {
                if (QFileInfo(candidate).isFile()) {
                    source = candidate;
                    break;
                }
            }
            const QString folder = QFileInfo(target).absolutePath();
            if (!QDir().mkpath(folder)) {
                recordError(u"报表"_s, u"创建目录失败："_s + target);
            }
            if (QFileInfo(target).isFile()) {
                // QFile::copy does not overwrite an existing file, so an existing template is
                // removed first.
                QFile::remove(target);
            }
            if (!QFile::copy(source, target)) {
                // A failed copy is only recorded; ReportFilePrepare then finds no file and reports
                // it.
                recordError(u"报表"_s, u"报表拷贝失败："_s + target);
            }
        });
}

bool TFrmReportPrint::IsFileInUse(const QString& fileName)
{
    return FileLock::isFileInUse(fileName);
}

/**
 * Finds or fetches the task's template and loads it, waiting while another process writes it (300 tries,
 * 200 ms apart); then binds the data, turns the print dialog off and chooses the printer.
 * @return true when the report is ready to print or show
 */
bool TFrmReportPrint::ReportPrepare()
{
    bool answer = false;
    guarded([&](const QString& message) { reportError(u"报表"_s, u"准备报表报错："_s + message); },
        [&] {
            QString path;
            if (!ReportFilePrepare(path)) {
                return;
            }
            TRMReport& report = DMPrint->RMReport;
            // Read once per call.
            const unsigned long pause = loadPauseMs();
            for (int i = 1; i <= LoadTries; ++i) {
                QString error;
                const bool inUse = IsFileInUse(path);
                // The lock test comes first, so a file that another process is still writing is
                // not read half-written.
                if (!inUse && report.LoadFromFile(path, &error)) {
                    break;
                }
                if (i == LoadTries) {
                    // On the last try the loader's own error is given, unless the file was still
                    // locked or the loader gave no text.
                    throw EPlatformError(inUse || error.isEmpty() ? u"加载报表失败！"_s : error);
                }
                QThread::msleep(pause);
            }
            // DataSet1 is bound only when cds1 holds rows; otherwise no dataset is set here.
            if (DMPrint->cds1.recordCount() > 0) {
                report.setDataset(&DMPrint->DataSet1);
            }
            report.setShowPrintDialog(false);
            // "1" keeps the printer the template carries; any other value, empty included, asks
            // GetPrinterName.
            if (FReportSetPrinter != u"1") {
                report.setPrinterName(GetPrinterName());
            }
            answer = true;
        });
    return answer;
}

/**
 * @return the task's printer when installed, else the printer bound to the report in ReportBind when
 *         installed, else "默认打印机". Installed names are matched ignoring case and answered as installed.
 */
QString TFrmReportPrint::GetPrinterName()
{
    // The answer whenever nothing below finds an installed printer, or an error cuts the search
    // short.
    QString name = TRMReport::defaultPrinterName();
    guarded(
        [&](const QString& message) {
            reportError(u"TFrmReportPrint.GetPrinterName"_s, u"GetPrinterName报错："_s + message);
        },
        [&] {
            const QStringList installed = Printers::installedPrinters();
            // Answers the installed spelling: a wanted "hp laser" matching "HP Laser" gives "HP
            // Laser", and no match gives an empty string.
            const auto installedName = [&installed](const QString& wanted) {
                for (const QString& printer : installed) {
                    if (printer.compare(wanted, Qt::CaseInsensitive) == 0) {
                        return printer;
                    }
                }
                return QString();
            };
            if (!FPrinter.isEmpty() && !installedName(FPrinter).isEmpty()) {
                name = installedName(FPrinter);
                return;
            }
            const QString sql = u"SELECT * FROM ReportBind WHERE ProductName = "_s
                + TdmDatabase::QuotedStr(FProductName) + u" AND TotalCompany = "_s
                + TdmDatabase::QuotedStr(FTotalCompany) + u" AND PrintType = "_s + TdmDatabase::QuotedStr(FPrintType)
                + u" AND UseRange = "_s + TdmDatabase::QuotedStr(FUseRange);
            TClientDataSet rows;
            // Without a database or a row this step is skipped; only the first row counts, and a
            // bound printer that is not installed leaves the default.
            if (dmDatabase && dmDatabase->OpenSQL(sql, rows) && rows.recordCount() > 0) {
                rows.first();
                const QString bound = installedName(rows.text(u"PrinterName"_s));
                if (!bound.isEmpty()) {
                    name = bound;
                }
            }
        });
    return name;
}
