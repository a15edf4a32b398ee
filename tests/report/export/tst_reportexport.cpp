/*
 * Tests the report exporters (xlsx, CSV, text, PDF and bitmap) by writing prepared reports into a
 * temporary folder and reading the results back. The reports are built in memory from a small
 * table page, or prepared from a fixture over a filled dataset. For xlsx, the external unzip
 * program extracts the archive members, and sheet1 is flattened into "A1=value" strings. If unzip
 * fails, the cell list is empty and those checks fail. A data-driven test calls every exporter
 * through one function-pointer table and expects false, an error text and an empty folder.
 */
#include "../common/ReportTestData.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/export/ReportExport.h"
#include "report/prepared/PreparedReport.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

// Splits the text on line feeds into lines with a fixed line height of 4.2. The table passes
// hAlign 2 for the amounts, which the text export lays out right-aligned.
PreparedObject textObject(const QString& text, const QRectF& rect, int hAlign = 0)
{
    PreparedObject object;
    object.kind = PreparedObject::Text;
    object.rect = rect;
    object.lines = text.split(u'\n');
    object.lineHeight = 4.2;
    object.hAlign = hAlign;
    return object;
}

/// A page of a small table: a header row, two rows with a code, a name and an amount; a picture and a line.
PreparedReport tableReport(int pages = 1)
{
    PreparedReport report;
    // Every page is identical, so the multi-page tests can expect repeated cells and equal page
    // images.
    for (int p = 0; p < pages; ++p) {
        PreparedPage page;
        page.size = QSizeF(210, 297);
        page.objects.append(textObject(u"编码"_s, {10, 10, 30, 6}));
        page.objects.append(textObject(u"名称"_s, {40, 10, 60, 6}));
        page.objects.append(textObject(u"金额"_s, {100, 10, 40, 6}, 2));
        page.objects.append(textObject(u"007"_s, {10, 16, 30, 6}));
        // This cell sits at y 16.3 while its row neighbours sit at 16. The xlsx and text tests
        // still expect it in the same row as them.
        page.objects.append(textObject(u"螺丝;M4"_s, {40, 16.3, 60, 6}));
        page.objects.append(textObject(u"1,234.50"_s, {100, 16, 40, 6}, 2));
        page.objects.append(textObject(u"008"_s, {10, 22, 30, 6}));
        // The embedded quotes come out doubled inside a quoted CSV field.
        page.objects.append(textObject(u"垫片 \"大\""_s, {40, 22, 60, 6}));
        page.objects.append(textObject(u"-3"_s, {100, 22, 40, 6}, 2));
        PreparedObject line;
        line.kind = PreparedObject::Line;
        // A zero-height rule from 10 mm to 140 mm, 28 mm down; the bitmap test looks for it.
        line.rect = QRectF(10, 28, 130, 0);
        page.objects.append(line);
        PreparedObject picture;
        picture.kind = PreparedObject::Picture;
        picture.rect = QRectF(10, 40, 40, 30);
        picture.image = QImage(160, 120, QImage::Format_ARGB32);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                // Opaque gradient pixels. The PDF test expects this picture stored as JPEG.
                picture.image.setPixel(x, y, qRgba((x * 37 + y) % 256, (y * 53) % 256, (x * y) % 256, 255));
            }
        }
        page.objects.append(picture);
        report.pages().append(page);
    }
    return report;
}

/// One member of a zip archive through unzip(1).
QByteArray unzipMember(const QString& archive, const QString& member)
{
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-p"_s, archive, member});
    // A failure to start, a nonzero exit or more than 10 seconds all yield an empty array.
    if (!unzip.waitForFinished(10000) || unzip.exitCode() != 0) {
        return {};
    }
    return unzip.readAllStandardOutput();
}

/// The cells of sheet1 as "A1=value" (shared strings resolved; numbers as written), in sheet order.
QStringList sheetCells(const QString& xlsx)
{
    const QString shared = QString::fromUtf8(unzipMember(xlsx, u"xl/sharedStrings.xml"_s));
    QStringList strings;
    // Only matches an <si> holding a single <t>; the index in the list is the shared-string index.
    static const QRegularExpression si(u"<si><t[^>]*>(.*?)</t></si>"_s);
    for (auto it = si.globalMatch(shared); it.hasNext();) {
        QString text = it.next().captured(1);
        text.replace(u"&quot;"_s, u"\""_s).replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s);
        // &amp; is decoded last, so "&amp;lt;" ends as "&lt;" rather than "<".
        strings.append(text.replace(u"&amp;"_s, u"&"_s));
    }
    const QString sheet = QString::fromUtf8(unzipMember(xlsx, u"xl/worksheets/sheet1.xml"_s));
    // Only cells with a <v> child are taken. The second group holds the attributes after the
    // reference, where t="s" marks a shared string.
    static const QRegularExpression cell(u"<c r=\"([A-Z]+[0-9]+)\"([^>]*)><v>([^<]*)</v></c>"_s);
    QStringList cells;
    for (auto it = cell.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        const bool isString = match.captured(2).contains(u"t=\"s\""_s);
        // String cells get a leading apostrophe; an index outside the table yields just "'". For
        // example, <c r="C2"><v>1234.5</v></c> gives "C2=1234.5".
        const QString value = isString ? u"'"_s + strings.value(match.captured(3).toInt()) : match.captured(3);
        cells.append(match.captured(1) + u'=' + value);
    }
    return cells;
}

} // namespace

class TestReportExport : public QObject
{
    Q_OBJECT

private slots:
    // --- xlsx -------------------------------------------------------------------------------------
    void xlsxHoldsCellsWithNumbersAsNumbers();
    void xlsxOfARealReport();
    // --- CSV and text -----------------------------------------------------------------------------
    void csvUsesSemicolonsAndQuotes();
    void textPlacesTextOnTheCharacterGrid();
    // --- PDF and bitmap ---------------------------------------------------------------------------
    void pdfKeepsTextAndStoresPicturesAsJpeg();
    void bitmapWritesOneImagePerPageAtScaleOne();
    // --- failures ---------------------------------------------------------------------------------
    void failuresReportAndLeaveNoFile_data();
    void failuresReportAndLeaveNoFile();
};

void TestReportExport::xlsxHoldsCellsWithNumbersAsNumbers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.xlsx"_s);
    QString error;
    QVERIFY2(ReportExport::exportXlsx(tableReport(2), path, &error), qPrintable(error));
    const QStringList cells = sheetCells(path);
    // Page 2 continues below page 1 on the one sheet; "007" stays a code, "1,234.50" becomes 1234.5.
    const QStringList expected {u"A1='编码"_s,
        u"B1='名称"_s,
        u"C1='金额"_s,
        u"A2='007"_s,
        u"B2='螺丝;M4"_s,
        u"C2=1234.5"_s,
        u"A3='008"_s,
        u"B3='垫片 \"大\""_s,
        u"C3=-3"_s,
        u"A4='编码"_s,
        u"C6=-3"_s};
    for (const QString& want : expected) {
        QVERIFY2(cells.contains(want), qPrintable(want + u" not in "_s + cells.join(u", "_s)));
    }
    // Nine text objects per page over two pages; the line and picture add no cells.
    QCOMPARE(cells.size(), 18);
    QVERIFY(!QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).contains(u".export"_s, Qt::CaseInsensitive));
    // Only the output file may remain, so any intermediate file must be gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"out.xlsx"_s});
}

void TestReportExport::xlsxOfARealReport()
{
    TClientDataSet cds;
    TRMDBDataSet source(u"DataSet1"_s, &cds);
    QString error;
    QVERIFY2(ReportTestData::fill(cds,
                 {u"Name"_s, u"Qty:n"_s, u"Price:n"_s},
                 {{u"螺丝"_s, u"12"_s, u"0.5"_s}, {u"垫片"_s, u"3"_s, u"1234.5"_s}},
                 &error),
        qPrintable(error));
    TRMReport report;
    report.addDataSource(&source);
    report.setDataset(&source);
    QVERIFY2(report.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error), qPrintable(error));
    QVERIFY2(report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    // A non-ASCII file name checks that the path reaches the writer intact.
    const QString path = dir.filePath(u"清单.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(report, path, &error), qPrintable(error));
    const QStringList cells = sheetCells(path);
    // Cells are matched by content anywhere in the list, so extra cells from the layout do not
    // fail the test.
    QVERIFY2(cells.contains(u"A1='商品清单"_s), qPrintable(cells.join(u", "_s)));
    // Row 3: line number, name, quantity and the formatted price, all in their columns.
    for (const QString& want : {u"A3=1"_s, u"B3='螺丝"_s, u"C3=12"_s, u"D3=0.5"_s, u"D4=1234.5"_s}) {
        QVERIFY2(cells.contains(want), qPrintable(want + u" not in "_s + cells.join(u", "_s)));
    }
}

void TestReportExport::csvUsesSemicolonsAndQuotes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.csv"_s);
    QString error;
    QVERIFY2(ReportExport::exportCsv(tableReport(), path, &error), qPrintable(error));
    const QByteArray bytes = TestUtil::readFile(path);
    // The file starts with a UTF-8 byte order mark, and rows end with CRLF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_s);
    QCOMPARE(rows.value(0), u"编码;名称;金额"_s);
    // The field holding the separator is quoted. Unlike in xlsx, the amount keeps its text
    // "1,234.50".
    QCOMPARE(rows.value(1), u"007;\"螺丝;M4\";1,234.50"_s);
    QCOMPARE(rows.value(2), u"008;\"垫片 \"\"大\"\"\";-3"_s);
    QCOMPARE(rows.size(), 4); // the last line feed ends the last row
}

void TestReportExport::textPlacesTextOnTheCharacterGrid()
{
    PreparedReport report = tableReport(2);
    report.pages()[0].objects.append(textObject(u"第一行\n第二行"_s, {25.4, 50.8, 50, 10}));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.txt"_s);
    QString error;
    QVERIFY2(ReportExport::exportText(report, path, &error), qPrintable(error));
    // Exactly one form feed, between the two pages.
    const QStringList pages = QString::fromUtf8(TestUtil::readFile(path)).split(u'\f');
    QCOMPARE(pages.size(), 2);
    const QStringList lines = pages[0].split(u'\n');
    // 10 columns and 6 lines per inch: 10 mm is column 4, 10 mm down is line 2; Chinese takes two columns.
    // The amount is right-aligned in its 40 mm (16 columns) from column 39.
    QCOMPARE(lines.value(2), u"    编码        名称" + QString(31, u' ') + u"金额");
    QCOMPARE(lines.value(4), u"    007         螺丝;M4" + QString(24, u' ') + u"1,234.50");
    QCOMPARE(lines.value(12), u"          第一行"_s);
    QCOMPARE(lines.value(13), u"          第二行"_s);
}

void TestReportExport::pdfKeepsTextAndStoresPicturesAsJpeg()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.pdf"_s);
    QString error;
    QVERIFY2(ReportExport::exportPdf(tableReport(), path, &error), qPrintable(error));
    const QByteArray pdf = TestUtil::readFile(path);
    QVERIFY(pdf.startsWith("%PDF"));
    // The JPEG filter name is searched in the raw bytes.
    QVERIFY2(pdf.contains("/DCTDecode"), "the picture is not stored as JPEG");
    const QString text = ReportTestData::pdfText(path);
    // Text is extracted back from the PDF, so the Chinese text and the amount must be stored as
    // searchable text.
    QVERIFY2(text.contains(u"螺丝;M4"_s) && text.contains(u"1,234.50"_s), qPrintable(text));
}

void TestReportExport::bitmapWritesOneImagePerPageAtScaleOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"page.png"_s);
    QString error;
    QVERIFY2(ReportExport::exportBitmap(tableReport(2), path, &error), qPrintable(error));
    const QImage first(path);
    // Pages after the first get "_2", "_3" and so on inserted before the extension.
    const QImage second(dir.filePath(u"page_2.png"_s));
    QVERIFY(!first.isNull() && !second.isNull());
    // 210 mm * 96 / 25.4 = 793.7 and 297 mm gives 1122.5, rounded to 794 x 1123 pixels.
    QCOMPARE(first.size(), QSize(794, 1123)); // A4 at 96 dpi
    QCOMPARE(first, second);
    // The line under the table (28 mm down, from 10 mm to 140 mm) is drawn at its place.
    const int y = qRound(28 * 96 / 25.4);
    QVERIFY(
        qGray(first.pixel(qRound(75 * 96 / 25.4), y)) < 160 || qGray(first.pixel(qRound(75 * 96 / 25.4), y - 1)) < 160);
    // Areas with no object stay white.
    QCOMPARE(first.pixel(5, 5), qRgb(255, 255, 255));
}

void TestReportExport::failuresReportAndLeaveNoFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("emptyReport");
    // Each format gets an empty-report row and a row whose target folder does not exist.
    for (const QString& format : {u"xlsx"_s, u"pdf"_s, u"png"_s, u"txt"_s, u"csv"_s}) {
        QTest::addRow("%s: no pages", qPrintable(format)) << format << true;
        QTest::addRow("%s: missing folder", qPrintable(format)) << format << false;
    }
}

void TestReportExport::failuresReportAndLeaveNoFile()
{
    QFETCH(QString, format);
    QFETCH(bool, emptyReport);
    QTemporaryDir dir;
    // The "missing" subfolder is never created, so the writer cannot open the target.
    const QString path = emptyReport ? dir.filePath(u"out."_s + format) : dir.filePath(u"missing/out."_s + format);
    const PreparedReport report = emptyReport ? PreparedReport() : tableReport();
    using Export = bool (*)(const PreparedReport&, const QString&, QString*);
    // All exporters share one signature, so a single row of data selects the function.
    const QHash<QString, Export> exports {{u"xlsx"_s, &ReportExport::exportXlsx},
        {u"pdf"_s, &ReportExport::exportPdf},
        {u"png"_s, &ReportExport::exportBitmap},
        {u"txt"_s, &ReportExport::exportText},
        {u"csv"_s, &ReportExport::exportCsv}};
    QString error;
    QVERIFY(!exports.value(format)(report, path, &error));
    QVERIFY(!error.isEmpty());
    // A failed export must leave neither the target nor any partial or hidden file behind.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestReportExport)
#include "tst_reportexport.moc"
