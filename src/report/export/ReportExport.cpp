#include "report/export/ReportExport.h"

#include "report/TRMReport.h"
#include "report/export/SheetGrid.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/render/PagePainter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cmath>
#include <xlsxwriter.h>

using namespace Qt::StringLiterals;

namespace Report::ReportExport
{

namespace
{

/// Scale 1: pages as they appear on a 96 dpi screen at 100 %.
constexpr double BitmapPixelsPerMm = 96 / 25.4;
/// The text export's character cell: 10 characters per inch, 6 lines per inch.
constexpr double TextColumnMm = 25.4 / 10;
constexpr double TextRowMm = 25.4 / 6;
/// The largest sheet Excel opens.
constexpr int MaxSheetRows = 1048576;
constexpr int MaxSheetColumns = 16384;
constexpr int MaxCellChars = 32767;

bool fail(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
    return false;
}

/// @return Excel's paper number for @p size (mm, upright or turned), 0 (the printer's own) for other sizes.
uint8_t excelPaper(const QSizeF& size)
{
    struct Paper {
        uint8_t number;
        double width;
        double height;
    };
    static constexpr Paper Papers[] = {
        {9, 210, 297}, {11, 148, 210}, {8, 297, 420}, {13, 182, 257}, {1, 215.9, 279.4}, {5, 215.9, 355.6}};
    const double shorter = std::min(size.width(), size.height());
    const double longer = std::max(size.width(), size.height());
    for (const Paper& paper : Papers) {
        if (std::abs(shorter - paper.width) < 1.5 && std::abs(longer - paper.height) < 1.5) {
            return paper.number;
        }
    }
    return 0;
}

bool checkPages(const PreparedReport& report, QString* error)
{
    return report.isEmpty() ? fail(error, u"没有可导出的页"_s) : true;
}

bool commit(QSaveFile& file, const QString& fileName, QString* error)
{
    if (!file.commit()) {
        return fail(error, u"导出失败：%1（%2）"_s.arg(fileName, file.errorString()));
    }
    return true;
}

bool openSaveFile(QSaveFile& file, const QString& fileName, QString* error)
{
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(error, u"无法写入导出文件：%1（%2）"_s.arg(fileName, file.errorString()));
    }
    return true;
}

QString csvField(const QString& text)
{
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

bool isWide(char32_t u)
{
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
        || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
        || (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
}

/// One page as character cells. A wide (Chinese) character takes two cells; its second cell holds a marker.
class TextPage
{
public:
    void put(int row, int column, const QString& text)
    {
        if (row < 0 || row > MaxTextRows) {
            return;
        }
        while (m_rows.size() <= row) {
            m_rows.append(QList<QString>());
        }
        QList<QString>& cells = m_rows[row];
        column = std::max(0, column);
        for (const char32_t u : text.toUcs4()) {
            const int width = isWide(u) ? 2 : 1;
            if (column + width > MaxTextColumns) {
                break;
            }
            while (cells.size() < column + width) {
                cells.append(QString());
            }
            cells[column] = QString::fromUcs4(&u, 1);
            if (width == 2) {
                cells[column + 1] = Continuation;
            }
            column += width;
        }
    }

    QString text() const
    {
        QStringList lines;
        for (const QList<QString>& cells : m_rows) {
            QString line;
            for (const QString& cell : cells) {
                if (cell != Continuation) {
                    line += cell.isEmpty() ? u" "_s : cell;
                }
            }
            while (line.endsWith(u' ')) {
                line.chop(1);
            }
            lines.append(line);
        }
        return lines.join(u'\n');
    }

    static int displayWidth(const QString& text)
    {
        int width = 0;
        for (const char32_t u : text.toUcs4()) {
            width += isWide(u) ? 2 : 1;
        }
        return width;
    }

private:
    static constexpr int MaxTextRows = 100000;
    static constexpr int MaxTextColumns = 1000;
    inline static const QString Continuation = u"\u0001"_s;
    QList<QList<QString>> m_rows;
};

QString pageText(const PreparedPage& page)
{
    struct Piece {
        int row;
        int column;
        QString text;
    };
    QList<Piece> pieces;
    for (const PreparedObject& object : page.objects) {
        if (object.kind != PreparedObject::Text && object.kind != PreparedObject::Drawing) {
            continue;
        }
        const double lineHeight = object.lineHeight > 0 ? object.lineHeight : TextRowMm;
        int previousRow = -1;
        for (int i = 0; i < object.lines.size(); ++i) {
            const QString line = object.lines[i];
            // Each line of a memo on its own row, even where its lines are closer than the text rows.
            const int row =
                std::max(previousRow + 1, int(std::lround((object.rect.top() + i * lineHeight) / TextRowMm)));
            previousRow = row;
            if (line.trimmed().isEmpty()) {
                continue;
            }
            int column = int(std::lround(object.rect.left() / TextColumnMm));
            const int room = int(std::lround(object.rect.width() / TextColumnMm));
            const int width = TextPage::displayWidth(line);
            if (object.hAlign == 1) {
                column += std::max(0, (room - width) / 2);
            } else if (object.hAlign == 2) {
                column += std::max(0, room - width);
            }
            pieces.append({row, column, line});
        }
    }
    // Left to right within a row; a text that would touch the one before it keeps a blank between them.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    TextPage out;
    int row = -1;
    int end = 0;
    for (const Piece& piece : std::as_const(pieces)) {
        if (piece.row != row) {
            row = piece.row;
            end = 0;
        }
        const int column = end > 0 ? std::max(piece.column, end + 1) : piece.column;
        out.put(piece.row, column, piece.text);
        end = column + TextPage::displayWidth(piece.text);
    }
    return out.text();
}

/// The file of page @p index: the name itself for the first page, "<base>_<n>.<suffix>" for the others.
QString pageFileName(const QString& fileName, int index)
{
    if (index == 0) {
        return fileName;
    }
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString base = info.path() + u'/' + info.completeBaseName() + u'_' + QString::number(index + 1);
    return suffix.isEmpty() ? base : base + u'.' + suffix;
}

QImage pageImage(const PreparedPage& page)
{
    const QSize size(std::max(1, int(std::lround(page.size.width() * BitmapPixelsPerMm))),
        std::max(1, int(std::lround(page.size.height() * BitmapPixelsPerMm))));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PagePainter::paint(painter, page, BitmapPixelsPerMm);
    painter.end();
    return image;
}

} // namespace

/**
 * Writes the pages' texts into one sheet of an Excel workbook: a row per line of objects, a column per left edge;
 * numbers and dates as typed cells with the memos' formats, the title across the columns.
 * @param report the prepared pages
 * @param fileName the .xlsx file, replaced only when the workbook is complete
 * @param error receives why nothing was written
 * @return true when the file is written
 */
bool exportXlsx(const PreparedReport& report, const QString& fileName, QString* error)
{
    if (!checkPages(report, error)) {
        return false;
    }
    const SheetGrid grid = SheetGrid::build(report);
    if (grid.rows.size() > MaxSheetRows || grid.columnLefts.size() > MaxSheetColumns) {
        return fail(error, u"报表太大，不能导出到 Excel（最多 %1 行）"_s.arg(MaxSheetRows));
    }
    // libxlsxwriter writes the workbook to a file of its own while it closes; it is then copied into the target
    // through QSaveFile, which replaces the target only when complete and gives it the permissions of the
    // user's other files (the temporary file is private).
    QTemporaryDir scratch(QDir::temp().filePath(u"korvane-xlsx-XXXXXX"_s));
    if (!scratch.isValid()) {
        return fail(error, u"无法写入导出文件：%1（%2）"_s.arg(fileName, scratch.errorString()));
    }
    const QString workbookName = scratch.filePath(u"book.xlsx"_s);
    lxw_workbook* workbook = workbook_new(QFile::encodeName(workbookName).constData());
    if (!workbook) {
        return fail(error, u"无法创建 Excel 文件：%1"_s.arg(fileName));
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");
    // Printed from a spreadsheet program, the table keeps the report's paper and as many pages as it is long,
    // never more across: the program's fonts are not the report's, and columns a little too wide would
    // otherwise come out on pages of their own.
    const QSizeF paper = report.pages().constFirst().size;
    worksheet_set_paper(sheet, excelPaper(paper));
    if (paper.width() > paper.height()) {
        worksheet_set_landscape(sheet);
    }
    worksheet_fit_to_pages(sheet, 1, 0);
    for (int c = 0; c < grid.columnLefts.size(); ++c) {
        // An Excel width unit is about the width of a digit: 1.9 mm at 100 %.
        const double width = grid.columnWidths[c] > 0 ? grid.columnWidths[c] : 20;
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::clamp(width / 1.9, 2.0, 100.0), nullptr);
    }
    QHash<QString, lxw_format*> formats;
    auto numberFormat = [&](const QString& pattern) -> lxw_format* {
        if (pattern.isEmpty()) {
            return nullptr;
        }
        lxw_format*& format = formats[pattern];
        if (!format) {
            format = workbook_add_format(workbook);
            format_set_num_format(format, pattern.toUtf8().constData());
        }
        return format;
    };
    lxw_format* titleFormat = workbook_add_format(workbook);
    format_set_align(titleFormat, LXW_ALIGN_CENTER);
    format_set_bold(titleFormat);
    const lxw_col_t lastColumn = lxw_col_t(std::max<qsizetype>(1, grid.columnLefts.size()) - 1);
    lxw_error status = LXW_NO_ERROR;
    for (int r = 0; r < grid.rows.size() && status == LXW_NO_ERROR; ++r) {
        const QList<SheetCell>& row = grid.rows[r];
        if (grid.titleRows[r] && lastColumn > 0) {
            const QByteArray utf8 = row.first().text.left(MaxCellChars).toUtf8();
            status =
                worksheet_merge_range(sheet, lxw_row_t(r), 0, lxw_row_t(r), lastColumn, utf8.constData(), titleFormat);
            continue;
        }
        for (int c = 0; c < row.size() && status == LXW_NO_ERROR; ++c) {
            const SheetCell& cell = row[c];
            if (cell.text.isEmpty()) {
                continue;
            }
            double number = 0;
            const auto at = std::pair {lxw_row_t(r), lxw_col_t(c)};
            // An object across several columns becomes one merged cell, up to the next filled cell of its row;
            // the value written below then replaces the merge's blank text.
            int last = c;
            while (last + 1 < c + cell.span && last + 1 < grid.columnLefts.size()
                && (last + 1 >= row.size() || row[last + 1].text.isEmpty())) {
                ++last;
            }
            if (last > c) {
                status = worksheet_merge_range(sheet, at.first, at.second, at.first, lxw_col_t(last), "", nullptr);
                if (status != LXW_NO_ERROR) {
                    break;
                }
            }
            const bool code = cell.format.isEmpty() && sheetCode(cell.text);
            if (cell.value.typeId() == QMetaType::Double && !code) {
                status = worksheet_write_number(
                    sheet, at.first, at.second, cell.value.toDouble(), numberFormat(cell.format));
            } else if (cell.value.typeId() == QMetaType::QDate || cell.value.typeId() == QMetaType::QDateTime) {
                const bool withTime = cell.value.typeId() == QMetaType::QDateTime;
                const QDateTime when = withTime ? cell.value.toDateTime() : cell.value.toDate().startOfDay();
                lxw_datetime datetime {when.date().year(),
                    when.date().month(),
                    when.date().day(),
                    when.time().hour(),
                    when.time().minute(),
                    when.time().second() + when.time().msec() / 1000.0};
                status = worksheet_write_datetime(
                    sheet, at.first, at.second, &datetime, numberFormat(excelDateFormat(cell.format, withTime)));
            } else if (sheetNumber(cell.text, &number)) {
                status = worksheet_write_number(sheet, at.first, at.second, number, nullptr);
            } else {
                const QByteArray utf8 = cell.text.left(MaxCellChars).toUtf8();
                status = worksheet_write_string(sheet, at.first, at.second, utf8.constData(), nullptr);
            }
        }
    }
    const lxw_error closed = workbook_close(workbook);
    if (status == LXW_NO_ERROR) {
        status = closed;
    }
    if (status != LXW_NO_ERROR) {
        return fail(error, u"导出 Excel 失败：%1（%2）"_s.arg(fileName, QString::fromUtf8(lxw_strerror(status))));
    }
    QFile written(workbookName);
    if (!written.open(QIODevice::ReadOnly)) {
        return fail(error, u"导出 Excel 失败：%1（%2）"_s.arg(fileName, written.errorString()));
    }
    QSaveFile file(fileName);
    if (!openSaveFile(file, fileName, error)) {
        return false;
    }
    file.write(written.readAll());
    return commit(file, fileName, error);
}

/**
 * Writes the pages as PDF: text stays text, pictures are stored as JPEG.
 * @param report the prepared pages
 * @param fileName the .pdf file, replaced only when complete
 * @param title the document's title
 * @param error receives why nothing was written
 * @return true when the file is written
 */
bool exportPdf(const PreparedReport& report, const QString& fileName, const QString& title, QString* error)
{
    if (!checkPages(report, error)) {
        return false;
    }
    // Qt's PDF writer stores an image as JPEG unless it is marked lossless or JPEG comes out larger; handing it
    // pictures without alpha keeps it on the JPEG path.
    PreparedReport jpegReady = report;
    for (PreparedPage& page : jpegReady.pages()) {
        for (PreparedObject& object : page.objects) {
            if (object.kind == PreparedObject::Picture && !object.image.isNull() && object.image.hasAlphaChannel()) {
                QImage flat(object.image.size(), QImage::Format_RGB32);
                flat.fill(Qt::white);
                QPainter painter(&flat);
                painter.drawImage(0, 0, object.image);
                painter.end();
                object.image = flat;
            }
        }
    }
    QSaveFile file(fileName);
    if (!openSaveFile(file, fileName, error)) {
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setResolution(600);
        writer.setCreator(u"Tessling"_s);
        writer.setTitle(title);
        QString why;
        if (!PagePainter::print(writer, jpegReady, 0, 0, &why)) {
            file.cancelWriting();
            return fail(error, u"%1：%2"_s.arg(why, fileName));
        }
    }
    return commit(file, fileName, error);
}

/**
 * Writes one image per page at scale 1 (96 dpi); the suffix of @p fileName chooses the format (BMP without one).
 * @param report the prepared pages
 * @param fileName the first page's file; further pages get "_2", "_3", ... before the suffix
 * @param error receives the first failure (earlier pages stay written)
 * @return true when every page is written
 */
bool exportBitmap(const PreparedReport& report, const QString& fileName, QString* error)
{
    if (!checkPages(report, error)) {
        return false;
    }
    QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (format.isEmpty()) {
        format = "bmp";
    }
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        return fail(error, u"不支持的图片格式：%1"_s.arg(QString::fromLatin1(format)));
    }
    for (int p = 0; p < report.pageCount(); ++p) {
        const QString name = pageFileName(fileName, p);
        QSaveFile file(name);
        if (!openSaveFile(file, name, error)) {
            return false;
        }
        QImageWriter writer(&file, format);
        if (!writer.write(pageImage(report.pages()[p]))) {
            file.cancelWriting();
            return fail(error, u"导出图片失败：%1（%2）"_s.arg(name, writer.errorString()));
        }
        if (!commit(file, name, error)) {
            return false;
        }
    }
    return true;
}

/**
 * Writes the pages as plain UTF-8 text, each text placed in a character grid of 10 columns and 6 lines per inch
 * (scale 1); a form feed starts each further page.
 * @param report the prepared pages
 * @param fileName the text file, replaced only when complete
 * @param error receives why nothing was written
 * @return true when the file is written
 */
bool exportText(const PreparedReport& report, const QString& fileName, QString* error)
{
    if (!checkPages(report, error)) {
        return false;
    }
    QStringList pages;
    for (const PreparedPage& page : report.pages()) {
        pages.append(pageText(page));
    }
    QSaveFile file(fileName);
    if (!openSaveFile(file, fileName, error)) {
        return false;
    }
    file.write((pages.join(u"\n\f"_s) + u'\n').toUtf8());
    return commit(file, fileName, error);
}

/**
 * Writes the pages' texts as CSV with ";" between cells: a row per line of objects, a column per left edge
 * (the same table as the xlsx export). Cells holding ";", quotes or line feeds are quoted.
 * @param report the prepared pages
 * @param fileName the CSV file, replaced only when complete
 * @param error receives why nothing was written
 * @return true when the file is written
 */
bool exportCsv(const PreparedReport& report, const QString& fileName, QString* error)
{
    if (!checkPages(report, error)) {
        return false;
    }
    const SheetGrid grid = SheetGrid::build(report);
    QString out;
    for (const QList<SheetCell>& row : grid.rows) {
        QStringList fields;
        for (const SheetCell& cell : row) {
            fields.append(csvField(cell.text));
        }
        out += fields.join(u';') + u"\r\n"_s;
    }
    QSaveFile file(fileName);
    if (!openSaveFile(file, fileName, error)) {
        return false;
    }
    // The byte-order mark lets spreadsheet programs read the Chinese text as UTF-8.
    file.write("\xEF\xBB\xBF" + out.toUtf8());
    return commit(file, fileName, error);
}

bool exportPdf(const PreparedReport& report, const QString& fileName, QString* error)
{
    return exportPdf(report, fileName, QFileInfo(fileName).completeBaseName(), error);
}

bool exportXlsx(const TRMReport& report, const QString& fileName, QString* error)
{
    return exportXlsx(report.preparedReport(), fileName, error);
}

bool exportPdf(const TRMReport& report, const QString& fileName, QString* error)
{
    const QString title = report.reportTemplate()->title().trimmed();
    return exportPdf(report.preparedReport(), fileName, title.isEmpty() ? report.jobTitle() : title, error);
}

bool exportBitmap(const TRMReport& report, const QString& fileName, QString* error)
{
    return exportBitmap(report.preparedReport(), fileName, error);
}

bool exportText(const TRMReport& report, const QString& fileName, QString* error)
{
    return exportText(report.preparedReport(), fileName, error);
}

bool exportCsv(const TRMReport& report, const QString& fileName, QString* error)
{
    return exportCsv(report.preparedReport(), fileName, error);
}

} // namespace Report::ReportExport
