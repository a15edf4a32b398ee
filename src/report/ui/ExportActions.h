#pragma once

#include <QList>
#include <QString>

class QWidget;
class TRMReport;

namespace Report
{

/// The export formats offered by the preview and the designer, over the report's prepared pages.
namespace ExportActions
{

enum class Format {
    Excel,
    Pdf,
    Bitmap,
    Text,
    Csv,
};

struct FormatInfo {
    Format format;
    QString title; ///< menu text
    QString filter; ///< file dialog filter
    QString suffix; ///< without the dot
};

const QList<FormatInfo>& formats();
/// @return the format whose file dialog filter is @p filter, or nullptr.
const FormatInfo* formatOfFilter(const QString& filter);
/// @return the format that @p fileName's suffix names (".pdf", ".png", ".jpg", ...), or nullptr.
const FormatInfo* formatOfFileName(const QString& fileName);

/// Writes the report's prepared pages to @p fileName; an Excel workbook is then opened with the desktop's
/// default program. @return false with the reason in @p error (no pages, file not writable, nothing opens it).
bool exportTo(const TRMReport& report, Format format, const QString& fileName, QString* error = nullptr);

/// @p fileName with the format's suffix added when it has none of the format's own (a bitmap keeps .bmp or .jpg).
QString withSuffix(Format format, const QString& fileName);

/// Exports to @p fileName with its suffix (withSuffix) and shows a failure in a message box.
/// @return true when the file was written (and, for Excel, opened).
bool exportShowingErrors(const TRMReport& report, Format format, const QString& fileName);

/// Asks for the file name (suggesting the report's name) and exports; failures are shown in a message box.
/// @return true when a file was written.
bool askAndExport(const TRMReport& report, Format format, QWidget* parent);

} // namespace ExportActions
} // namespace Report
