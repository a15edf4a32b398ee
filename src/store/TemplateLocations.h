#pragma once

#include <QString>

class TdmQBServer;

/// Where report templates and their version files lie, locally and on the middleware server, for both
/// programs. Task values (product, company, print type, scope of use) come from a web page and become path
/// parts here, so every value must pass partRefusal() before a path is built from it.
///
/// Local paths use "/"; server paths keep the server's "\" form and are passed to the middleware unchanged.
namespace TemplateLocations
{

/// @return the built-in server report folder, "X:\ReportServer\".
QString defaultServerReportDir();

/// @return true when @p value may be one path part: not "." or "..", and holding no "/", "\", ":" or
///         control character. An empty value is not judged here.
bool isSafePart(const QString& value);

/// @return an empty text when @p value may be one path part; otherwise the reason, naming @p item. An
///         empty value is refused unless @p mayBeEmpty.
QString partRefusal(const QString& item, const QString& value, bool mayBeEmpty);

/// @return the local template root: the program folder + "/Report/".
QString localReportRoot();

/// @return @p root + product + "/" + company + "/" (local company folder, ending in "/").
QString localCompanyFolder(const QString& root, const QString& productName, const QString& totalCompany);

/// @return @p root + product + "\" + company + "\" (server company folder, ending in "\").
QString serverCompanyFolder(const QString& root, const QString& productName, const QString& totalCompany);

/// @return the template's file name: print type + "-" + scope of use + ".rmf".
QString templateFileName(const QString& printType, const QString& useRange);

/// @return the template's key in version.ini: print type + "-" + scope of use.
QString versionKey(const QString& printType, const QString& useRange);

/// @return the version key of a template file name: the name without its first ".rmf" (any case).
QString versionKeyOfFile(const QString& fileName);

/// @return the query of the server report folder setting (PublicSet of "nbsKorvane").
QString serverReportDirSql();

/// Reads the server report folder from @p server.
/// @param server the middleware module; nullptr answers the default
/// @param error receives the message of an error raised by the query (the default is answered then)
/// @return the setting with "\" appended when missing; the default when there is no module, the query
///         fails, returns no row or an empty value
QString readServerReportDir(TdmQBServer* server, QString* error = nullptr);

} // namespace TemplateLocations
