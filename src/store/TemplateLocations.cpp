/*
 * Builds the local and server paths of report templates and their version keys from task values,
 * and reads the server report folder setting through the middleware. isSafePart and partRefusal
 * judge each value before it becomes a path part. The folder and name builders only concatenate,
 * so they depend on that check having been made. readServerReportDir answers the built-in folder
 * when there is no module, the query fails, or it returns no row or an empty value.
 */
#include "store/TemplateLocations.h"

#include "data/dataset/TClientDataSet.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "store/TdmDatabase.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace TemplateLocations
{

QString defaultServerReportDir()
{
    return u"X:\\ReportServer\\"_s;
}

bool isSafePart(const QString& value)
{
    // "." and ".." hold no refused character but would name the current or parent folder, so they
    // are tested on their own.
    if (value == u"." || value == u"..") {
        return false;
    }
    for (const QChar c : value) {
        // "/", "\" and ":" would split the value into further folders or a drive. Codes below 0x20
        // (tab, newline, ...) and 0x7f are control characters.
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

QString partRefusal(const QString& item, const QString& value, bool mayBeEmpty)
{
    if (value.isEmpty()) {
        // For example, partRefusal("X", "a/b", false) gives the second message quoting a/b, while
        // an empty value with mayBeEmpty true gives an empty text.
        return mayBeEmpty ? QString() : u"参数["_s + item + u"]不能为空！"_s;
    }
    return isSafePart(value) ? QString() : u"参数["_s + item + u"]的值不能用作文件或文件夹名：\""_s + value + u"\""_s;
}

QString localReportRoot()
{
    return AppPaths::programDir() + u"/Report/"_s;
}

QString localCompanyFolder(const QString& root, const QString& productName, const QString& totalCompany)
{
    // No separator is put after root, so root must end in "/" as localReportRoot's does:
    // ".../Report/" with "P" and "C" gives ".../Report/P/C/".
    return root + productName + u'/' + totalCompany + u'/';
}

QString serverCompanyFolder(const QString& root, const QString& productName, const QString& totalCompany)
{
    return root + productName + u'\\' + totalCompany + u'\\';
}

QString templateFileName(const QString& printType, const QString& useRange)
{
    return versionKey(printType, useRange) + u".rmf"_s;
}

QString versionKey(const QString& printType, const QString& useRange)
{
    return printType + u'-' + useRange;
}

QString versionKeyOfFile(const QString& fileName)
{
    QString key = fileName;
    // The first ".rmf" anywhere in the name is removed, not only a final one: "A-B.RMF" gives
    // "A-B", and "a.rmf.bak" gives "a.bak".
    const qsizetype at = key.indexOf(u".rmf"_s, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        key.remove(at, 4);
    }
    return key;
}

QString serverReportDirSql()
{
    return u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet"_s + QString(38, u' ')
        + u"WHERE OrganizationCode = "_s + TdmDatabase::QuotedStr(u"nbsKorvane"_s) + u" AND SetName = "_s
        + TdmDatabase::QuotedStr(u"服务端报表保存目录"_s);
}

QString readServerReportDir(TdmQBServer* server, QString* error)
{
    const QString fallback = defaultServerReportDir();
    if (!server) {
        return fallback;
    }
    try {
        TClientDataSet rows;
        // A false OpenSQL or an empty result answers the default without touching error; only an
        // exception fills it.
        if (!server->OpenSQL(serverReportDirSql(), rows) || rows.recordCount() == 0) {
            return fallback;
        }
        rows.first();
        QString value = rows.text(u"SetValue1"_s);
        if (value.isEmpty()) {
            return fallback;
        }
        // serverCompanyFolder adds no separator after its root, so one is appended here: "D:\Rep"
        // becomes "D:\Rep\".
        if (!value.endsWith(u'\\')) {
            value += u'\\';
        }
        return value;
    } catch (const std::exception& e) {
        if (error) {
            *error = QString::fromUtf8(e.what());
        }
    }
    return fallback;
}

} // namespace TemplateLocations
