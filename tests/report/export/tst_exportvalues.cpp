// Exports of a prepared report read back by independent readers: the xlsx through openpyxl, the text and CSV
// files as text. Cells hold whole values, numbers and dates keep their type and format, columns stay apart.
#include "../common/TemplateParts.h"
#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/export/ReportExport.h"
#include "report/items/BarcodeItem.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "util/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

/// A sales list: title, page header, column header, rows of name / amount / rate / date, a total that is too
/// wide for its memo, page footer; 60 rows make several pages.
struct Fixture {
    // Holds the 60 records; the report reaches them through source.
    TClientDataSet data;
    // Registers data under the name DataSet1 that the memo expressions refer to.
    TRMDBDataSet source {u"DataSet1"_s, &data};
    TRMReport report;

    // Thin wrappers over TemplateParts so the layout below reads one band per line; memo always
    // spans the band's full height.
    Band* band(Band::BandType type, const QString& name, double height)
    {
        return TemplateParts::addBand(report, type, name, height);
    }

    MemoItem* memo(Band* band, const QString& name, const QString& text, double left, double width)
    {
        return TemplateParts::addMemo(band, name, text, QRectF(left, 0, width, band->height()));
    }

    // Builds the data set and the template, then prepares the report. The first failing step stops
    // the chain and leaves its message in error. Fields are added in column order 0 Name, 1
    // Amount, 2 Rate, 3 Day, the indexes setText and setValue use below.
    bool prepare(QString* error)
    {
        bool ok = data.addFieldDef(u"Name"_s, FieldType::WideString, 40, error)
            && data.addFieldDef(u"Amount"_s, FieldType::Float, 0, error)
            && data.addFieldDef(u"Rate"_s, FieldType::Float, 0, error)
            && data.addFieldDef(u"Day"_s, FieldType::Date, 0, error) && data.createDataSet(error);
        // Each row gets Amount 1234.5 + r * 1000.25 (row 0 gives 1234.5, row 59 gives 60249.25),
        // Rate 0.125, and a Day counting up from 2024-02-02.
        for (int r = 0; ok && r < 60; ++r) {
            ok = data.append(error) && data.setText(0, u"商品%1"_s.arg(r + 1), error)
                && data.setValue(1, 1234.5 + r * 1000.25, error) && data.setValue(2, 0.125, error)
                && data.setValue(3, QDate(2024, 2, 2).addDays(r), error) && data.post(error);
        }
        if (!ok) {
            return false;
        }
        report.addDataSource(&source);
        Band* title = band(Band::ReportTitle, u"Title"_s, 12);
        // The title spans 0 to 190 mm, across all four columns, which the xlsx test expects as the
        // merged range A1:D1.
        memo(title, u"TitleMemo"_s, u"销售汇总"_s, 0, 190)->setHAlign(MemoItem::AlignCenter);
        memo(band(Band::PageHeader, u"Header"_s, 8), u"HeaderMemo"_s, u"岚禾商贸"_s, 0, 60);
        // Column memos at 0, 40, 70 and 90 mm become spreadsheet columns A to D. PrintOnEveryPage
        // repeats this header on each printed page, but the xlsx must show it only once.
        Band* columns = band(Band::ColumnHeader, u"Columns"_s, 8);
        columns->setPrintOnEveryPage(true);
        memo(columns, u"NameTitle"_s, u"名称"_s, 0, 40);
        memo(columns, u"AmountTitle"_s, u"金额"_s, 40, 30)->setHAlign(MemoItem::AlignRight);
        memo(columns, u"RateTitle"_s, u"比例"_s, 70, 20);
        memo(columns, u"DayTitle"_s, u"日期"_s, 90, 30);
        Band* rows = band(Band::MasterData, u"Rows"_s, 8);
        rows->setDataSource(u"DataSet1"_s);
        memo(rows, u"Name"_s, u"[DataSet1.\"Name\"]"_s, 0, 40);
        // The amount and rate keep display formats, which the xlsx must carry over as number
        // formats.
        MemoItem* amount = memo(rows, u"Amount"_s, u"[DataSet1.\"Amount\"]"_s, 40, 30);
        amount->setDisplayFormat(u"#,##0.00"_s);
        amount->setHAlign(MemoItem::AlignRight);
        memo(rows, u"Rate"_s, u"[DataSet1.\"Rate\"]"_s, 70, 20)->setDisplayFormat(u"0.0%"_s);
        memo(rows, u"Day"_s, u"[DataSet1.\"Day\"]"_s, 90, 30)->setDisplayFormat(u"yyyy-MM-dd"_s);
        Band* summary = band(Band::ReportSummary, u"Summary"_s, 12);
        memo(summary, u"TotalTitle"_s, u"合计"_s, 0, 40);
        // Narrow: the total does not fit on one line of its memo.
        MemoItem* total = memo(summary, u"Total"_s, u"[Sum(DataSet1.\"Amount\")]"_s, 40, 12);
        total->setDisplayFormat(u"#,##0.00"_s);
        total->setStretch(true);
        // The footer prints on every page, and the xlsx dump is checked for not containing its
        // text.
        memo(band(Band::PageFooter, u"Footer"_s, 8), u"PageNo"_s, u"第[Page#]页"_s, 0, 60);
        return report.PrepareReport(error);
    }

    // Sum of all 60 amounts: 60 * 1234.5 + 1000.25 * (0 + ... + 59) = 74070 + 1770442.5 =
    // 1844512.5, the value the CSV test pins.
    double total() const
    {
        double sum = 0;
        for (int r = 0; r < 60; ++r) {
            sum += 1234.5 + r * 1000.25;
        }
        return sum;
    }
};

/// The cells openpyxl reads from @p xlsx, by coordinate; merged ranges under "merged", widths under "width:A", the
/// page set-up under "pageSetup".
QHash<QString, QJsonObject> readXlsx(const QString& xlsx, QString* error)
{
    QProcess python;
    // Runs the helper script with python3 at a fixed path. Each line it prints is parsed as one
    // JSON object.
    python.start(u"/usr/bin/python3"_s, {QStringLiteral(KORVANE_SOURCE_DIR "/tests/report/export/read_xlsx.py"), xlsx});
    QHash<QString, QJsonObject> cells;
    // A timeout or a non-zero exit returns an empty hash with the script's stderr as the error,
    // which callers print when they find no cells.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return cells;
    }
    // A line that is not a JSON object, such as the empty one after the last newline, gives an
    // empty object and is skipped.
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Plain cells are keyed by coordinate, e.g. "B4"; the prefixes keep merges and widths from
        // colliding with coordinates.
        if (object.contains(u"cell"_s)) {
            cells.insert(object.value(u"cell"_s).toString(), object);
        } else if (object.contains(u"merged"_s)) {
            cells.insert(u"merged:"_s + object.value(u"merged"_s).toString(), object);
        } else if (object.contains(u"column"_s)) {
            cells.insert(u"width:"_s + object.value(u"column"_s).toString(), object);
        } else if (object.contains(u"pageSetup"_s)) {
            cells.insert(u"pageSetup"_s, object.value(u"pageSetup"_s).toObject());
        }
    }
    return cells;
}

/// An order list: a title, a column header, per record its number (10 mm), an order number with a leading zero,
/// a serial number field of 13 digits, an EAN-13 bar code (bars above its readable text, 1 mm below the band's
/// top) and an amount; a total across the whole table at the end.
struct OrderFixture {
    // Default record count; the tests using it expect the 20 mm rows to run to more than one page.
    static constexpr int Records = 30;
    TClientDataSet data;
    TRMDBDataSet source {u"DataSet1"_s, &data};
    TRMReport report;

    /// Prepares @p records records whose memos stand @p memoTop mm below the band's top; with @p stacked the
    /// serial number stands under the order number.
    bool prepare(QString* error, int records = Records, double memoTop = 1, bool stacked = false)
    {
        // Field indexes are 0 No, 1 OrderNo, 2 Serial, 3 Code, 4 Amount. Serial is a Float field
        // holding 13-digit numbers, yet the tests expect it exported as text.
        bool ok = data.addFieldDef(u"No"_s, FieldType::Integer, 0, error)
            && data.addFieldDef(u"OrderNo"_s, FieldType::WideString, 20, error)
            && data.addFieldDef(u"Serial"_s, FieldType::Float, 0, error)
            && data.addFieldDef(u"Code"_s, FieldType::WideString, 20, error)
            && data.addFieldDef(u"Amount"_s, FieldType::Float, 0, error) && data.createDataSet(error);
        // Record r gets No r + 1 and OrderNo "0" + (20240000 + r), e.g. "020240000". Serial is
        // 6901234500000 + r, Code is "69012345" + (1000 + r), 12 digits such as "690123451000",
        // and Amount is 10.5 * (r + 1).
        for (int r = 0; ok && r < records; ++r) {
            ok = data.append(error) && data.setValue(0, r + 1, error)
                && data.setText(1, u"0%1"_s.arg(20240000 + r), error) && data.setValue(2, 6901234500000.0 + r, error)
                && data.setText(3, u"69012345%1"_s.arg(1000 + r), error) && data.setValue(4, 10.5 * (r + 1), error)
                && data.post(error);
        }
        if (!ok) {
            return false;
        }
        using namespace TemplateParts;
        report.addDataSource(&source);
        report.reportTemplate()->setTitle(u"订单条码清单"_s);
        addMemo(addBand(report, Band::ReportTitle, u"Title"_s, 10), u"TitleMemo"_s, u"订单条码清单"_s, {0, 0, 190, 10});
        // Column memos at 0, 10, 45, 85 and 135 mm map to spreadsheet columns A to E.
        Band* columns = addBand(report, Band::ColumnHeader, u"Columns"_s, 8);
        addMemo(columns, u"NoTitle"_s, u"序号"_s, {0, 0, 10, 8});
        addMemo(columns, u"OrderTitle"_s, u"订单号"_s, {10, 0, 35, 8});
        addMemo(columns, u"SerialTitle"_s, u"序列号"_s, {45, 0, 40, 8});
        addMemo(columns, u"CodeTitle"_s, u"条码"_s, {85, 0, 50, 8});
        addMemo(columns, u"AmountTitle"_s, u"金额"_s, {135, 0, 30, 8});
        // 20 mm rows leave room for the 18 mm bar code, while the memos stand memoTop mm down.
        Band* rows = addBand(report, Band::MasterData, u"Rows"_s, 20);
        rows->setDataSource(u"DataSet1"_s);
        addMemo(rows, u"No"_s, u"[DataSet1.\"No\"]"_s, {0, memoTop, 10, 6});
        addMemo(rows, u"OrderNo"_s, u"[DataSet1.\"OrderNo\"]"_s, {10, memoTop, 35, 6});
        // Stacked puts the serial 7 mm below the order number in the same column. The exports then
        // expect it on a second row in column B, with nothing in column C.
        addMemo(rows,
            u"Serial"_s,
            u"[DataSet1.\"Serial\"]"_s,
            stacked ? QRectF(10, memoTop + 7, 35, 6) : QRectF(45, memoTop, 40, 6));
        auto* code = new BarcodeItem();
        code->setName(u"Code"_s);
        code->setSymbology(BarcodeItem::EAN13);
        code->setText(u"[DataSet1.\"Code\"]"_s);
        // The bar code stays 1 mm below the band's top whatever memoTop is, so with memoTop 0 it
        // starts lower than the memos.
        code->setGeometry(QRectF(85, 1, 50, 18));
        rows->addItem(code);
        addMemo(rows, u"Amount"_s, u"[DataSet1.\"Amount\"]"_s, {135, memoTop, 30, 6})->setDisplayFormat(u"#,##0.00"_s);
        Band* summary = addBand(report, Band::ReportSummary, u"Summary"_s, 8);
        // This 190 mm memo spans every column; the xlsx is expected to merge it over A to E.
        addMemo(summary, u"Count"_s, u"共 [Count(DataSet1.\"No\")] 条订单，请核对条码"_s, {0, 0, 190, 8});
        return report.PrepareReport(error);
    }
};

/// A grouped delivery list over several pages: per category a group header across the page and a subtotal
/// under its amounts, per record its number (10 mm), name, an EAN-13 bar code, quantity and amount; page
/// header and footer; a total at the end.
struct GroupFixture {
    // With PerCategory, 3 × 14 = 42 records in all.
    static constexpr int Categories = 3;
    static constexpr int PerCategory = 14;
    TClientDataSet data;
    TRMDBDataSet source {u"DataSet1"_s, &data};
    TRMReport report;

    bool prepare(QString* error)
    {
        // Field indexes are 0 Category, 1 No, 2 Name, 3 Code, 4 Qty, 5 Amount.
        bool ok = data.addFieldDef(u"Category"_s, FieldType::WideString, 20, error)
            && data.addFieldDef(u"No"_s, FieldType::Integer, 0, error)
            && data.addFieldDef(u"Name"_s, FieldType::WideString, 40, error)
            && data.addFieldDef(u"Code"_s, FieldType::WideString, 20, error)
            && data.addFieldDef(u"Qty"_s, FieldType::Integer, 0, error)
            && data.addFieldDef(u"Amount"_s, FieldType::Float, 0, error) && data.createDataSet(error);
        // Category changes every 14 records (r / 14 + 1), so the records come as one run per
        // category. Qty cycles through 1 to 5 via r % 5 + 1, and Amount is 12.5 * (r + 1).
        for (int r = 0; ok && r < Categories * PerCategory; ++r) {
            ok = data.append(error) && data.setText(0, u"类别%1"_s.arg(r / PerCategory + 1), error)
                && data.setValue(1, r + 1, error) && data.setText(2, u"商品%1"_s.arg(r + 1), error)
                && data.setText(3, u"69012345%1"_s.arg(1000 + r), error) && data.setValue(4, r % 5 + 1, error)
                && data.setValue(5, 12.5 * (r + 1), error) && data.post(error);
        }
        if (!ok) {
            return false;
        }
        using namespace TemplateParts;
        report.addDataSource(&source);
        report.reportTemplate()->setTitle(u"分类发货清单"_s);
        addMemo(addBand(report, Band::ReportTitle, u"Title"_s, 10), u"TitleMemo"_s, u"分类发货清单"_s, {0, 0, 190, 10});
        addMemo(addBand(report, Band::PageHeader, u"Header"_s, 8),
            u"Company"_s,
            u"岚禾商贸有限公司 发货部"_s,
            {0, 0, 190, 8});
        Band* columns = addBand(report, Band::ColumnHeader, u"Columns"_s, 8);
        columns->setPrintOnEveryPage(true);
        addMemo(columns, u"NoTitle"_s, u"序号"_s, {0, 0, 10, 8});
        addMemo(columns, u"NameTitle"_s, u"品名"_s, {10, 0, 40, 8});
        addMemo(columns, u"CodeTitle"_s, u"条码"_s, {50, 0, 50, 8});
        addMemo(columns, u"QtyTitle"_s, u"数量"_s, {100, 0, 20, 8});
        addMemo(columns, u"AmountTitle"_s, u"金额"_s, {120, 0, 30, 8});
        Band* head = addBand(report, Band::GroupHeader, u"GroupHead"_s, 8);
        head->setGroupExpression(u"[DataSet1.\"Category\"]"_s);
        // The long group text spans 0 to 190 mm and is expected as one merged A:E row.
        addMemo(head,
            u"GroupText"_s,
            u"类别：[DataSet1.\"Category\"]（本组商品均按发货单核对数量与条码后签收）"_s,
            {0, 0, 190, 8});
        Band* rows = addBand(report, Band::MasterData, u"Rows"_s, 20);
        rows->setDataSource(u"DataSet1"_s);
        addMemo(rows, u"No"_s, u"[DataSet1.\"No\"]"_s, {0, 1, 10, 6});
        addMemo(rows, u"Name"_s, u"[DataSet1.\"Name\"]"_s, {10, 1, 40, 6});
        auto* code = new BarcodeItem();
        code->setName(u"Code"_s);
        code->setSymbology(BarcodeItem::EAN13);
        code->setText(u"[DataSet1.\"Code\"]"_s);
        code->setGeometry(QRectF(50, 1, 50, 18));
        rows->addItem(code);
        addMemo(rows, u"Qty"_s, u"[DataSet1.\"Qty\"]"_s, {100, 1, 20, 6});
        addMemo(rows, u"Amount"_s, u"[DataSet1.\"Amount\"]"_s, {120, 1, 30, 6})->setDisplayFormat(u"#,##0.00"_s);
        // Subtotals per category. For category 1 the quantities are 1+2+3+4+5+1+2+3+4+5+1+2+3+4 =
        // 40 and the amounts 12.5 * (1 + ... + 14) = 1312.5, as the CSV test expects.
        Band* foot = addBand(report, Band::GroupFooter, u"GroupFoot"_s, 8);
        addMemo(foot, u"SubTitle"_s, u"小计（[DataSet1.\"Category\"]）"_s, {0, 0, 100, 8});
        addMemo(foot, u"SubQty"_s, u"[Sum(DataSet1.\"Qty\")]"_s, {100, 0, 20, 8});
        addMemo(foot, u"SubAmount"_s, u"[Sum(DataSet1.\"Amount\")]"_s, {120, 0, 30, 8})
            ->setDisplayFormat(u"#,##0.00"_s);
        Band* summary = addBand(report, Band::ReportSummary, u"Summary"_s, 8);
        addMemo(summary, u"TotalTitle"_s, u"合计"_s, {0, 0, 100, 8});
        addMemo(summary, u"Total"_s, u"[Sum(DataSet1.\"Amount\")]"_s, {120, 0, 30, 8})->setDisplayFormat(u"#,##0.00"_s);
        addMemo(addBand(report, Band::PageFooter, u"Footer"_s, 8), u"PageNo"_s, u"第[Page#]页"_s, {0, 0, 190, 8});
        return report.PrepareReport(error);
    }
};

QString readText(const QString& file)
{
    QFile f(file);
    // Returns an empty string when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestExportValues : public QObject
{
    Q_OBJECT
private slots:
    void xlsxKeepsValuesAndFormats();
    void textKeepsColumnsApart();
    void csvHoldsWholeValues();
    void exportsGetTheUsersPermissions();
    void spreadsheetKeepsRecordsOnOneRow();
    void recordsBesideAnInsetBarcodeShareARow_data();
    void recordsBesideAnInsetBarcodeShareARow();
    void pdfIsTitledAfterTheReport();
    void groupedReportReadsAsATable();
    void spreadsheetPrintsOnTheReportsPaper_data();
    void spreadsheetPrintsOnTheReportsPaper();
};

void TestExportValues::xlsxKeepsValuesAndFormats()
{
    Fixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    // Several pages are needed so the single sheet can be checked for headers and footers that
    // would otherwise repeat at page breaks.
    QVERIFY(f.report.preparedReport().pageCount() > 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"销售.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(f.report, path, &error), qPrintable(error));
    const QHash<QString, QJsonObject> cells = readXlsx(path, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(error));
    auto cell = [&](const QString& at) { return cells.value(at); };
    // The dump lists every key with its value, sorted, for failure messages.
    QStringList all;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        all.append(it.key() + u'=' + it.value().value(u"value"_s).toVariant().toString());
    }
    all.sort();
    const QString dump = all.join(u", "_s);

    // The title across the table's columns, then the page header and the column header once.
    QCOMPARE(cell(u"A1"_s).value(u"value"_s).toString(), u"销售汇总"_s);
    QVERIFY2(cells.contains(u"merged:A1:D1"_s), qPrintable(dump));
    QCOMPARE(cell(u"A2"_s).value(u"value"_s).toString(), u"岚禾商贸"_s);
    QCOMPARE(cell(u"B3"_s).value(u"value"_s).toString(), u"金额"_s);
    // Data rows follow each other without repeated headers or page footers between them.
    for (int r = 0; r < 60; ++r) {
        const QString row = QString::number(4 + r);
        QCOMPARE(cell(u"A"_s + row).value(u"value"_s).toString(), u"商品%1"_s.arg(r + 1));
        QVERIFY(cell(u"B"_s + row).value(u"value"_s).isDouble()); // a number ("int" when whole)
        QCOMPARE(cell(u"B"_s + row).value(u"value"_s).toDouble(), 1234.5 + r * 1000.25);
        QCOMPARE(cell(u"B"_s + row).value(u"format"_s).toString(), u"#,##0.00"_s);
    }
    QCOMPARE(cell(u"C4"_s).value(u"value"_s).toDouble(), 0.125);
    QCOMPARE(cell(u"C4"_s).value(u"format"_s).toString(), u"0.0%"_s);
    // The date keeps a datetime type, and the memo's pattern yyyy-MM-dd appears as yyyy-mm-dd in
    // the cell format.
    QCOMPARE(cell(u"D4"_s).value(u"type"_s).toString(), u"datetime"_s);
    QCOMPARE(cell(u"D4"_s).value(u"value"_s).toString().left(10), u"2024-02-02"_s);
    QCOMPARE(cell(u"D4"_s).value(u"format"_s).toString(), u"yyyy-mm-dd"_s);
    // The wrapped total is one numeric cell.
    QCOMPARE(cell(u"A64"_s).value(u"value"_s).toString(), u"合计"_s);
    QVERIFY2(cell(u"B64"_s).value(u"value"_s).isDouble(), qPrintable(dump));
    QCOMPARE(cell(u"B64"_s).value(u"value"_s).toDouble(), f.total());
    // Page footer texts such as "第1页" must not reach the sheet.
    QVERIFY2(!dump.contains(u"第1页"_s) && !dump.contains(u"第2页"_s), qPrintable(dump));
    // The page header and column header appear once each across all pages.
    QCOMPARE(dump.count(u"岚禾商贸"_s), 1);
    QCOMPARE(dump.count(u"=金额"_s), 1);
    // Each column as wide as its memos: the name (40 mm) wider than the rate (20 mm).
    QVERIFY(cell(u"width:A"_s).value(u"width"_s).toDouble() > cell(u"width:C"_s).value(u"width"_s).toDouble());
}

void TestExportValues::textKeepsColumnsApart()
{
    Fixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"销售.txt"_s);
    QVERIFY2(ReportExport::exportText(f.report, path, &error), qPrintable(error));
    const QString text = readText(path);
    // The right-aligned amount and the rate after it, the heading of each: never run together.
    QVERIFY2(!text.contains(u"金额比例"_s), qPrintable(text.left(600)));
    // The first record's formatted amount, rate and date must be separated by at least one space
    // each.
    QVERIFY2(text.contains(QRegularExpression(u"1,234\\.50 +12\\.5% +2024-02-02"_s)), qPrintable(text.left(600)));
    QVERIFY2(text.contains(QRegularExpression(u"金额 +比例"_s)), qPrintable(text.left(600)));
}

void TestExportValues::csvHoldsWholeValues()
{
    Fixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"销售.csv"_s);
    QVERIFY2(ReportExport::exportCsv(f.report, path, &error), qPrintable(error));
    // mid(1) skips the file's first character, then the text is split into rows at CRLF.
    const QStringList rows = readText(path).mid(1).split(u"\r\n"_s);
    // Pins the computed total so totalText is that total formatted with #,##0.00.
    QCOMPARE(f.total(), 1844512.5);
    const QString totalText = u"1,844,512.50"_s;
    // No line feed inside a value: every row ends where the report's row ends, the total is one field.
    QVERIFY(!readText(path).remove(u"\r\n"_s).contains(u'\n'));
    bool found = false;
    for (const QString& row : rows) {
        // The summary row holds the label and the total as two fields separated by ';'.
        found = found || row == u"合计;"_s + totalText;
    }
    QVERIFY2(found, qPrintable(rows.mid(rows.size() - 4).join(u" | "_s)));
}

void TestExportValues::exportsGetTheUsersPermissions()
{
    Fixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    QTemporaryDir dir;
    // A file the user makes in the same folder gets what the user's new files get.
    const QString own = dir.filePath(u"own.txt"_s);
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::WriteOnly));
    ownFile.close();
    // The permissions of a freshly created plain file are the reference; every export must end
    // with exactly these.
    const QFileDevice::Permissions expected = QFileInfo(own).permissions();
    using Export = bool (*)(const TRMReport&, const QString&, QString*);
    const QList<std::pair<QString, Export>> exports {{u"x.xlsx"_s, &ReportExport::exportXlsx},
        {u"x.pdf"_s, &ReportExport::exportPdf},
        {u"x.png"_s, &ReportExport::exportBitmap},
        {u"x.txt"_s, &ReportExport::exportText},
        {u"x.csv"_s, &ReportExport::exportCsv}};
    for (const auto& [name, write] : exports) {
        const QString path = dir.filePath(name);
        QVERIFY2(write(f.report, path, &error), qPrintable(error));
        QCOMPARE(QFileInfo(path).permissions(), expected);
    }
}

void TestExportValues::spreadsheetKeepsRecordsOnOneRow()
{
    OrderFixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    QVERIFY(f.report.preparedReport().pageCount() > 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"订单.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(f.report, path, &error), qPrintable(error));
    const QHash<QString, QJsonObject> cells = readXlsx(path, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(error));
    QStringList all;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        all.append(it.key() + u'=' + it.value().value(u"value"_s).toVariant().toString());
    }
    all.sort();
    const QString dump = all.join(u", "_s);
    const auto value = [&](const QString& at) { return cells.value(at).value(u"value"_s); };
    const auto type = [&](const QString& at) { return cells.value(at).value(u"type"_s).toString(); };

    // Title, column header, then every record on one row: its bar code's text beside its other values.
    QCOMPARE(value(u"A1"_s).toString(), u"订单条码清单"_s);
    QCOMPARE(value(u"D2"_s).toString(), u"条码"_s);
    for (int r = 0; r < OrderFixture::Records; ++r) {
        const QString row = QString::number(3 + r);
        QCOMPARE(value(u"A"_s + row).toInt(), r + 1);
        // Codes stay text: the leading zero, all 13 digits of a serial number and of the bar code.
        QCOMPARE(type(u"B"_s + row), u"str"_s);
        QCOMPARE(value(u"B"_s + row).toString(), u"0%1"_s.arg(20240000 + r));
        QCOMPARE(type(u"C"_s + row), u"str"_s);
        // The Float serial must appear with all 13 digits as text.
        QCOMPARE(value(u"C"_s + row).toString(), QString::number(6901234500000LL + r));
        QVERIFY2(type(u"D"_s + row) == u"str"_s, qPrintable(dump));
        // Only the prefix is checked, because the bar code's text may carry digits beyond the 12
        // stored ones.
        QVERIFY2(value(u"D"_s + row).toString().startsWith(u"69012345%1"_s.arg(1000 + r)), qPrintable(dump));
        QCOMPARE(value(u"E"_s + row).toDouble(), 10.5 * (r + 1));
    }
    const QString last = QString::number(3 + OrderFixture::Records);
    // The count memo gives "共 30 条订单" on row 33, and row 34 must be empty.
    QVERIFY2(value(u"A"_s + last).toString().startsWith(u"共 30 条订单"_s), qPrintable(dump));
    QVERIFY2(!cells.contains(u"A"_s + QString::number(4 + OrderFixture::Records)), qPrintable(dump));
    // The total across the table is merged over its columns instead of widening the number column.
    QVERIFY2(cells.contains(u"merged:A%1:E%1"_s.arg(last)), qPrintable(dump));
    const double numberWidth = cells.value(u"width:A"_s).value(u"width"_s).toDouble();
    // Column A takes its width from the 10 mm number memos and must stay between 3 and 8 units,
    // although the 190 mm count memo starts in it.
    QVERIFY2(numberWidth > 3 && numberWidth < 8, qPrintable(QString::number(numberWidth)));
    // Column D holds the 50 mm bar code.
    QVERIFY(cells.value(u"width:D"_s).value(u"width"_s).toDouble() > 20);

    // The CSV has the same rows: title, column header, one per record, the total.
    const QString csv = dir.filePath(u"订单.csv"_s);
    QVERIFY2(ReportExport::exportCsv(f.report, csv, &error), qPrintable(error));
    QStringList lines = readText(csv).mid(1).split(u"\r\n"_s);
    // The trailing CRLF leaves an empty last element, which is checked and removed.
    QCOMPARE(lines.takeLast(), QString());
    // 2 header rows + 30 records + 1 count row = 33 lines.
    QCOMPARE(lines.size(), 2 + OrderFixture::Records + 1);
    // For the first record: No 1, the order number with its leading zero, the full serial, then
    // bar code text starting with the stored code.
    QVERIFY2(lines[2].startsWith(u"1;020240000;6901234500000;6901234510"_s), qPrintable(lines[2]));
}

void TestExportValues::recordsBesideAnInsetBarcodeShareARow_data()
{
    QTest::addColumn<bool>("stacked");

    QTest::newRow("one row per record") << false;
    QTest::newRow("serial number under the order number: two rows per record") << true;
}

void TestExportValues::recordsBesideAnInsetBarcodeShareARow()
{
    // The memos at the band's top, the bar code beside them 1 mm lower.
    QFETCH(bool, stacked);
    // 36 records, and memoTop 0 puts the memos 1 mm above the bar code's top.
    constexpr int Records = 36;
    OrderFixture f;
    QString error;
    QVERIFY2(f.prepare(&error, Records, 0, stacked), qPrintable(error));
    QVERIFY(f.report.preparedReport().pageCount() > 1);
    // Rows each record takes in both exports.
    const int perRecord = stacked ? 2 : 1;
    QTemporaryDir dir;

    // The CSV: title, column header, the records, the total.
    const QString csv = dir.filePath(u"订单.csv"_s);
    QVERIFY2(ReportExport::exportCsv(f.report, csv, &error), qPrintable(error));
    QStringList lines = readText(csv).mid(1).split(u"\r\n"_s);
    QCOMPARE(lines.takeLast(), QString());
    const QString dump = lines.mid(0, 8).join(u" | "_s);
    QCOMPARE(lines.size(), 2 + Records * perRecord + 1);
    for (int r = 0; r < Records; ++r) {
        const QString serial = QString::number(6901234500000LL + r);
        const QString code = u"69012345%1"_s.arg(1000 + r);
        const QString amount = QString::number(10.5 * (r + 1), 'f', 2);
        // Record r sits at lines[2 + r * perRecord]; in the stacked case record 3 is at lines[8].
        const QString& line = lines[2 + r * perRecord];
        QVERIFY2(
            line.startsWith(u"%1;0%2;%3;%4"_s.arg(r + 1).arg(20240000 + r).arg(stacked ? QString() : serial, code)),
            qPrintable(dump));
        QVERIFY2(line.endsWith(u";"_s + amount), qPrintable(dump));
        if (stacked) {
            // The follow-up line has an empty column A and the serial in column B.
            QCOMPARE(lines[3 + r * perRecord], u";"_s + serial);
        }
    }
    QVERIFY2(lines.last().startsWith(u"共 %1 条订单"_s.arg(Records)), qPrintable(lines.last()));

    // The xlsx has the same rows.
    const QString xlsx = dir.filePath(u"订单.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(f.report, xlsx, &error), qPrintable(error));
    const QHash<QString, QJsonObject> cells = readXlsx(xlsx, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(error));
    const auto value = [&](const QString& column, int row) {
        return cells.value(column + QString::number(row)).value(u"value"_s);
    };
    for (int r = 0; r < Records; ++r) {
        // xlsx rows are 1-based while CSV lines are 0-based, so lines[2] matches row 3.
        const int row = 3 + r * perRecord;
        QCOMPARE(value(u"A"_s, row).toInt(), r + 1);
        QCOMPARE(value(u"B"_s, row).toString(), u"0%1"_s.arg(20240000 + r));
        QVERIFY(value(u"D"_s, row).toString().startsWith(u"69012345%1"_s.arg(1000 + r)));
        QCOMPARE(value(u"E"_s, row).toDouble(), 10.5 * (r + 1));
        if (stacked) {
            QCOMPARE(value(u"B"_s, row + 1).toString(), QString::number(6901234500000LL + r));
            // The serial's row has no number in column A.
            QVERIFY(!cells.contains(u"A"_s + QString::number(row + 1)));
        } else {
            QCOMPARE(value(u"C"_s, row).toString(), QString::number(6901234500000LL + r));
        }
    }
    // The count row follows the last record directly, and nothing may follow it.
    const int total = 3 + Records * perRecord;
    QVERIFY(value(u"A"_s, total).toString().startsWith(u"共 %1 条订单"_s.arg(Records)));
    QVERIFY(!cells.contains(u"A"_s + QString::number(total + 1)));
}

void TestExportValues::pdfIsTitledAfterTheReport()
{
    OrderFixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"export-2024.pdf"_s);
    QVERIFY2(ReportExport::exportPdf(f.report, path, &error), qPrintable(error));
    QProcess pdfinfo;
    // pdfinfo is found on PATH. The file name differs from the report title, so a match must come
    // from the document's own title.
    pdfinfo.start(u"pdfinfo"_s, {path});
    QVERIFY(pdfinfo.waitForFinished(30000));
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    // MultilineOption lets ^ and $ match at each line of pdfinfo's output.
    QVERIFY2(info.contains(QRegularExpression(u"^Title:\\s+订单条码清单$"_s, QRegularExpression::MultilineOption)),
        qPrintable(info));
}

void TestExportValues::groupedReportReadsAsATable()
{
    GroupFixture f;
    QString error;
    QVERIFY2(f.prepare(&error), qPrintable(error));
    // 42 rows of 20 mm plus the group bands are expected to fill at least three pages.
    QVERIFY(f.report.preparedReport().pageCount() >= 3);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"发货.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(f.report, path, &error), qPrintable(error));
    const QHash<QString, QJsonObject> cells = readXlsx(path, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(error));
    QStringList all;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        all.append(it.key() + u'=' + it.value().value(u"value"_s).toVariant().toString());
    }
    all.sort();
    const QString dump = all.join(u", "_s);
    const auto value = [&](const QString& column, int row) {
        return cells.value(column + QString::number(row)).value(u"value"_s);
    };
    const auto type = [&](const QString& column, int row) {
        return cells.value(column + QString::number(row)).value(u"type"_s).toString();
    };

    // Title, page header and column header once; then per category its header across the table, one row per
    // record and its subtotal under the quantities and amounts; the total last.
    QCOMPARE(value(u"A"_s, 1).toString(), u"分类发货清单"_s);
    // Row 2 holds the page header, once; row 3 the column header.
    QCOMPARE(value(u"A"_s, 3).toString(), u"序号"_s);
    QCOMPARE(value(u"E"_s, 3).toString(), u"金额"_s);
    // Each category takes a header row, 14 record rows and a subtotal row, 16 rows in all. Three
    // categories fill rows 4 to 51, and the total lands on row 52.
    int row = 4;
    double total = 0;
    for (int g = 0; g < GroupFixture::Categories; ++g) {
        QVERIFY2(value(u"A"_s, row).toString().startsWith(u"类别：类别%1"_s.arg(g + 1)), qPrintable(dump));
        // The group header's 190 mm memo is merged over A to E.
        QVERIFY2(cells.contains(u"merged:A%1:E%1"_s.arg(row)), qPrintable(dump));
        ++row;
        double sum = 0;
        for (int i = 0; i < GroupFixture::PerCategory; ++i, ++row) {
            const int r = g * GroupFixture::PerCategory + i;
            QCOMPARE(value(u"A"_s, row).toInt(), r + 1);
            QCOMPARE(value(u"B"_s, row).toString(), u"商品%1"_s.arg(r + 1));
            // The bar code's text on its record's row, as text: all 13 digits.
            QVERIFY2(type(u"C"_s, row) == u"str"_s, qPrintable(dump));
            QVERIFY2(value(u"C"_s, row).toString().startsWith(u"69012345%1"_s.arg(1000 + r)), qPrintable(dump));
            // 13 characters, one more than the 12 digits stored in Code.
            QCOMPARE(value(u"C"_s, row).toString().size(), 13);
            QCOMPARE(value(u"E"_s, row).toDouble(), 12.5 * (r + 1));
            sum += 12.5 * (r + 1);
        }
        QCOMPARE(value(u"A"_s, row).toString(), u"小计（类别%1）"_s.arg(g + 1));
        QCOMPARE(value(u"E"_s, row).toDouble(), sum);
        total += sum;
        ++row;
    }
    QCOMPARE(value(u"A"_s, row).toString(), u"合计"_s);
    QCOMPARE(value(u"E"_s, row).toDouble(), total);
    QVERIFY2(!cells.contains(u"A"_s + QString::number(row + 1)), qPrintable(dump));

    // The columns are as wide as the table's columns, whatever spans them: the 10 mm number column narrow.
    const auto width = [&](const QString& column) {
        return cells.value(u"width:"_s + column).value(u"width"_s).toDouble();
    };
    // Column A's width must come from the 10 mm number memos, not from the wide title, group
    // header or subtotal memos that start in it.
    QVERIFY2(width(u"A"_s) > 3 && width(u"A"_s) < 8, qPrintable(QString::number(width(u"A"_s))));
    for (const QString& column : {u"B"_s, u"C"_s, u"D"_s, u"E"_s}) {
        QVERIFY2(width(column) > width(u"A"_s) && width(column) < 30, qPrintable(column));
    }

    // The CSV holds the same rows.
    const QString csv = dir.filePath(u"发货.csv"_s);
    QVERIFY2(ReportExport::exportCsv(f.report, csv, &error), qPrintable(error));
    QStringList lines = readText(csv).mid(1).split(u"\r\n"_s);
    QCOMPARE(lines.takeLast(), QString());
    // CSV lines match xlsx rows one to one; row 52 is the last, so there are 52 lines.
    QCOMPARE(lines.size(), row);
    // lines[4] is xlsx row 5, the first record after the group header on row 4; its bar code field
    // has 13 digits.
    QCOMPARE(lines[4], u"1;商品1;6901234510003;1;12.50"_s);
    // lines[18] is the first subtotal: the label, two empty fields for columns B and C, quantity
    // 40 and amount 1,312.50.
    QCOMPARE(lines[4 + GroupFixture::PerCategory], u"小计（类别1）;;;40;1,312.50"_s);
}

void TestExportValues::spreadsheetPrintsOnTheReportsPaper_data()
{
    QTest::addColumn<QSizeF>("paper"); // mm, as the report's page lies
    QTest::addColumn<int>("excelPaper"); // 0: the printer's own
    QTest::addColumn<QString>("orientation");

    // Width against height decides the orientation; 210 × 148 is wider than high, so it is
    // landscape.
    QTest::newRow("A4") << QSizeF(210, 297) << 9 << u"portrait"_s;
    QTest::newRow("A5 landscape") << QSizeF(210, 148) << 11 << u"landscape"_s;
    QTest::newRow("A3 landscape") << QSizeF(420, 297) << 8 << u"landscape"_s;
    // An 80 mm roll matches no listed paper and is expected to get code 0.
    QTest::newRow("80 mm roll") << QSizeF(80, 200) << 0 << u"portrait"_s;
}

void TestExportValues::spreadsheetPrintsOnTheReportsPaper()
{
    QFETCH(QSizeF, paper);
    QFETCH(int, excelPaper);
    QFETCH(QString, orientation);

    // Builds the prepared report by hand, one page of the given size with one text object, and
    // exports it through the overload that takes a PreparedReport.
    PreparedReport report;
    PreparedPage page;
    page.size = paper;
    PreparedObject text;
    text.kind = PreparedObject::Text;
    text.rect = QRectF(5, 5, 40, 6);
    text.lines = QStringList {u"一行"_s};
    page.objects.append(text);
    report.pages().append(page);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"纸张.xlsx"_s);
    QString error;
    QVERIFY2(ReportExport::exportXlsx(report, path, &error), qPrintable(error));
    // Only the pageSetup entry is read; it is empty when the script reported no page setup or
    // failed.
    const QJsonObject setup = readXlsx(path, &error).value(u"pageSetup"_s);
    QVERIFY2(!setup.isEmpty(), qPrintable(error));
    QCOMPARE(setup.value(u"paperSize"_s).toInt(), excelPaper);
    QCOMPARE(setup.value(u"orientation"_s).toString(), orientation);
    // Printed as wide as one page and as long as it takes: columns never go to pages of their own.
    QVERIFY(setup.value(u"fitToPage"_s).toBool());
    QCOMPARE(setup.value(u"fitToWidth"_s).toInt(), 1);
    QCOMPARE(setup.value(u"fitToHeight"_s).toInt(), 0);
}

QTEST_MAIN(TestExportValues)
#include "tst_exportvalues.moc"
