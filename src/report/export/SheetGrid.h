#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace Report
{

class PreparedReport;

/// One cell of the sheet: what one memo shows, unwrapped.
struct SheetCell {
    QString text; ///< the memo's whole text (two memos in one cell: both, with a blank between)
    QVariant value; ///< a number (double) or date when the memo shows one such value; otherwise invalid
    QString format; ///< the memo's display format of value; empty: as it is
    int span = 1; ///< columns the object covers from its own (a group header across the table); at least 1
};

/// The text of prepared pages arranged as a table: objects standing beside one another (their vertical spans
/// overlap, or their tops lie close together) form a row, objects stacked one under another rows of their own
/// (a bar code's readable text counts from the top of its bars), and the left edges of all pages form the
/// columns.
/// Page footers, and page and column headers after the first page, are left out: they would interrupt the
/// table's rows. Used by the CSV and xlsx exports.
struct SheetGrid {
    QList<double> columnLefts; ///< mm, ascending
    QList<double> columnWidths; ///< mm: up to the next column; the last one as wide as its widest object
    QList<QList<SheetCell>> rows; ///< one entry per column up to the row's last filled cell
    QList<bool> titleRows; ///< per row: the row holds the report title alone (spread across the columns)

    static SheetGrid build(const PreparedReport& report);
};

/// True when @p text reads as a plain number ("12", "-3.50", "1,234.5"); codes (sheetCode) stay text.
/// @return false otherwise; *value is set only on success.
bool sheetNumber(const QString& text, double* value);

/// True when @p text is a code made of digits rather than an amount: 12 or more digits (a bar code, an order
/// number, which spreadsheets would show as 6.9E+12), or a leading zero ("007").
bool sheetCode(const QString& text);

/// @p qtPattern, a date pattern of the memos ("yyyy-MM-dd HH:mm", "yyyy年M月d日"), as an Excel number format
/// ("yyyy-mm-dd hh:mm", "yyyy\"年\"m\"月\"d\"日\""); an empty pattern gives the ISO date (and time).
QString excelDateFormat(const QString& qtPattern, bool withTime);

} // namespace Report
