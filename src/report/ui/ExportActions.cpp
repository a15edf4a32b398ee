/*
 * Maps export formats to their dialog titles, file filters and suffixes, and runs an export to a
 * chosen file. askAndExport asks for a file name in the Documents folder, exportShowingErrors adds
 * the format's suffix when needed and reports failures in a message box, and exportTo dispatches
 * to the matching ReportExport function. Excel exports are also opened with the default program,
 * and that failing counts as a failed export.
 */
#include "report/ui/ExportActions.h"

#include "platform/process/ProcessStart.h"
#include "platform/ui/MessageBox.h"
#include "report/TRMReport.h"
#include "report/export/ReportExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Report::ExportActions
{

const QList<FormatInfo>& formats()
{
    // withSuffix and askAndExport index this list by the Format's integer value, so entries must
    // stay in the enum's order.
    static const QList<FormatInfo> list {
        {Format::Excel, u"Excel 文件"_s, u"Excel 文件 (*.xlsx)"_s, u"xlsx"_s},
        {Format::Pdf, u"PDF 文件"_s, u"PDF 文件 (*.pdf)"_s, u"pdf"_s},
        {Format::Bitmap, u"图片"_s, u"图片 (*.png *.bmp *.jpg)"_s, u"png"_s},
        {Format::Text, u"文本文件"_s, u"文本文件 (*.txt)"_s, u"txt"_s},
        {Format::Csv, u"CSV 文件"_s, u"CSV 文件 (*.csv)"_s, u"csv"_s},
    };
    return list;
}

const FormatInfo* formatOfFilter(const QString& filter)
{
    for (const FormatInfo& info : formats()) {
        if (info.filter == filter) {
            return &info;
        }
    }
    return nullptr;
}

const FormatInfo* formatOfFileName(const QString& fileName)
{
    // Suffixes are compared in lower case: "a.JPG" gives Bitmap, and a name with no suffix gives
    // null.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty()) {
        return nullptr;
    }
    for (const FormatInfo& info : formats()) {
        const bool image =
            info.format == Format::Bitmap && (suffix == u"bmp"_s || suffix == u"jpg"_s || suffix == u"jpeg"_s);
        if (suffix == info.suffix || image) {
            return &info;
        }
    }
    return nullptr;
}

bool exportTo(const TRMReport& report, Format format, const QString& fileName, QString* error)
{
    bool ok = false;
    switch (format) {
    case Format::Excel:
        ok = ReportExport::exportXlsx(report, fileName, error);
        break;
    case Format::Pdf:
        ok = ReportExport::exportPdf(report, fileName, error);
        break;
    case Format::Bitmap:
        ok = ReportExport::exportBitmap(report, fileName, error);
        break;
    case Format::Text:
        ok = ReportExport::exportText(report, fileName, error);
        break;
    case Format::Csv:
        ok = ReportExport::exportCsv(report, fileName, error);
        break;
    }
    // The file is opened only after a successful Excel export; when nothing can open it, the call
    // fails although the file was written.
    if (ok && format == Format::Excel && !ProcessStart::OpenWithDefaultProgram(fileName)) {
        if (error) {
            *error = u"已导出到 %1，但没有可以打开它的程序"_s.arg(QDir::toNativeSeparators(fileName));
        }
        return false;
    }
    return ok;
}

QString withSuffix(Format format, const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // Example: Pdf and "report" give "report.pdf", Bitmap keeps "chart.jpg", and Excel turns
    // "data.csv" into "data.csv.xlsx".
    const FormatInfo& info = formats()[static_cast<int>(format)];
    const bool image = format == Format::Bitmap
        && (suffix == u"png"_s || suffix == u"bmp"_s || suffix == u"jpg"_s || suffix == u"jpeg"_s);
    return image || suffix == info.suffix ? fileName : fileName + u'.' + info.suffix;
}

bool exportShowingErrors(const TRMReport& report, Format format, const QString& fileName)
{
    const QString target = withSuffix(format, fileName);
    QString error;
    if (!exportTo(report, format, target, &error)) {
        // A failed export leaves no file; one that exported but could not be opened says so itself.
        ShowMsgBox(QFileInfo::exists(target) ? error : u"导出失败：%1"_s.arg(error), 3);
        return false;
    }
    return true;
}

bool askAndExport(const TRMReport& report, Format format, QWidget* parent)
{
    const FormatInfo& info = formats()[static_cast<int>(format)];
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString fileName = QFileDialog::getSaveFileName(parent,
        u"导出为%1"_s.arg(info.title),
        QDir(folder).filePath(report.jobTitle() + u'.' + info.suffix),
        info.filter);
    // A cancelled dialog returns an empty name, giving false without exporting or showing a
    // message.
    return !fileName.isEmpty() && exportShowingErrors(report, format, fileName);
}

} // namespace Report::ExportActions
