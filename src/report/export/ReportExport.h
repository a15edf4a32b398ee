#pragma once

class QString;
class TRMReport;

namespace Report
{

class PreparedReport;

/// Export filters over prepared pages (the preview's and the designer's "save as" formats).
/// Every function writes @p fileName (replacing it) and returns false with a message in @p error when the report
/// has no pages or the file cannot be written; a failed export leaves no partial file behind (the bitmap export
/// keeps the pages written before the failure).
namespace ReportExport
{

/// Excel workbook (.xlsx): one sheet, the pages' text objects placed in cells by position (SheetGrid). A cell
/// holds a memo's whole value: a number or date memo as a number or date cell with the memo's display format as
/// its number format, number-like text as a number; the report title spans the table's columns. The sheet prints
/// on the report's paper and orientation, one page wide.
bool exportXlsx(const PreparedReport& report, const QString& fileName, QString* error = nullptr);
/// PDF with text kept as text and pictures stored as JPEG, titled after the file.
bool exportPdf(const PreparedReport& report, const QString& fileName, QString* error = nullptr);
/// The same with the document's title @p title. The report overload below gives the report's title (its
/// template's name when it has none).
bool exportPdf(const PreparedReport& report, const QString& fileName, const QString& title, QString* error);
/// One image per page at scale 1 (96 dpi). The format follows the suffix (.png, .bmp, .jpg); page 2 onwards go
/// to "<base>_2.<suffix>", ...; a single page goes to @p fileName itself.
bool exportBitmap(const PreparedReport& report, const QString& fileName, QString* error = nullptr);
/// Plain text (UTF-8) laid out in character cells at scale 1, at least one blank between the texts of a row and
/// each line of a memo on its own row; pages separated by a form feed.
bool exportText(const PreparedReport& report, const QString& fileName, QString* error = nullptr);
/// CSV (UTF-8 with a byte-order mark) with ";" between the cells of a row, one row per row of the sheet grid,
/// each cell a memo's whole (unwrapped) text.
bool exportCsv(const PreparedReport& report, const QString& fileName, QString* error = nullptr);

/// The same, over the report's prepared pages.
bool exportXlsx(const TRMReport& report, const QString& fileName, QString* error = nullptr);
bool exportPdf(const TRMReport& report, const QString& fileName, QString* error = nullptr);
bool exportBitmap(const TRMReport& report, const QString& fileName, QString* error = nullptr);
bool exportText(const TRMReport& report, const QString& fileName, QString* error = nullptr);
bool exportCsv(const TRMReport& report, const QString& fileName, QString* error = nullptr);

} // namespace ReportExport
} // namespace Report
