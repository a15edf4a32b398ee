#pragma once

#include <QString>

/// The statements on the local table ReportBind (one row per printer binding of a product, company, print
/// type and scope of use). The printer choice of a report task and the printer-binding dialog run the same
/// query. Every value is quoted as an SQL text literal (single quotes doubled).
namespace ReportBindSql
{

/// @return the SELECT of the bindings of one print type and scope.
QString query(
    const QString& productName, const QString& totalCompany, const QString& printType, const QString& useRange);

/// @return the UPDATE that sets @p printerName on every matching row.
QString update(const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange,
    const QString& printerName);

/// @return the INSERT of one binding.
QString insert(const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange,
    const QString& printerName);

} // namespace ReportBindSql
