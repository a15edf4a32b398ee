/*
 * Builds the SQL text for one ReportBind binding by concatenation. Every value passes through the
 * module's quoting, so a value a'b becomes 'a''b' instead of ending the literal.
 */
#include "store/ReportBindSql.h"

#include "store/TdmDatabase.h"

using namespace Qt::StringLiterals;

namespace ReportBindSql
{

namespace
{

QString q(const QString& value)
{
    return TdmDatabase::QuotedStr(value);
}

} // namespace

QString query(
    const QString& productName, const QString& totalCompany, const QString& printType, const QString& useRange)
{
    // The four key columns are matched by equality. Given equal arguments, query and update
    // therefore address the same rows.
    return u"SELECT * FROM ReportBind WHERE ProductName = "_s + q(productName) + u" AND TotalCompany = "_s
        + q(totalCompany) + u" AND PrintType = "_s + q(printType) + u" AND UseRange = "_s + q(useRange);
}

QString update(const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange,
    const QString& printerName)
{
    return u"UPDATE ReportBind SET PrinterName = "_s + q(printerName) + u" WHERE ProductName = "_s + q(productName)
        + u"  AND TotalCompany = "_s + q(totalCompany) + u"  AND PrintType = "_s + q(printType) + u"  AND UseRange = "_s
        + q(useRange);
}

QString insert(const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange,
    const QString& printerName)
{
    // The runs of blanks are only spacing between tokens. SQL ignores them.
    return u"INSERT INTO ReportBind"_s + QString(32, u' ')
        + u"(ProductName, TotalCompany, PrintType, UseRange, PrinterName)"_s + QString(2, u' ') + u"VALUES"_s
        + QString(55, u' ') + u'(' + q(productName) + u',' + q(totalCompany) + u',' + q(printType) + u',' + q(useRange)
        + u',' + q(printerName) + u')';
}

} // namespace ReportBindSql
