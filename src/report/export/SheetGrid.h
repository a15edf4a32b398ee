#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Report
{

class PreparedReport;

/// The text of prepared pages arranged as a table: objects whose tops lie close together form a row, and the
/// left edges of all pages form the columns. Used by the CSV and xlsx exports.
struct SheetGrid {
    QList<double> columnLefts; ///< mm, ascending
    QList<QStringList> rows; ///< one entry per column up to the row's last filled cell

    static SheetGrid build(const PreparedReport& report);
};

/// True when @p text reads as a plain number ("12", "-3.50", "1,234.5"); codes with leading zeros stay text.
/// @return false otherwise; *value is set only on success.
bool sheetNumber(const QString& text, double* value);

} // namespace Report
