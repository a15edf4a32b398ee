// Numbers in memos too small for them, prepared by the engine and drawn in the preview and in a PDF: every digit
// shows, on one line, inside its memo: never split, cut, past the paper's edge or over a neighbour.
#include "../common/ReportTestData.h"
#include "../common/TemplateParts.h"
#include "report/TRMDBDataSet.h"
#include "report/export/ReportExport.h"
#include "report/items/CrossTabItem.h"
#include "report/items/GridItem.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"
#include "report/render/PagePainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

constexpr double PixelsPerMm = 10;
constexpr double ImageHeightMm = 20; // the band with the memos

/// The memo under test and its neighbour (when it has one), in a summary band at the top of an A4 page
/// without margins, over one record of DataSet1: Amount, Qty (78), Code, Code2.
struct Fixture {
    TClientDataSet data;
    TRMDBDataSet source {u"DataSet1"_s, &data};
    TRMReport report;

    bool prepare(const QString& amount, Item* subject, Item* neighbour, QString* error)
    {
        if (!ReportTestData::fill(data,
                {u"Amount:n"_s, u"Qty:n"_s, u"Code"_s, u"Code2"_s},
                {{amount, u"78"_s, u"123456789012"_s, u"12345678901"_s}},
                error)) {
            return false;
        }
        report.addDataSource(&source);
        ReportTemplate* t = report.reportTemplate();
        t->setLeftMargin(0);
        t->setTopMargin(0);
        t->setRightMargin(0);
        t->setBottomMargin(0);
        Band* band = TemplateParts::addBand(report, Band::ReportSummary, u"Summary"_s, 15);
        band->addItem(subject);
        if (neighbour) {
            band->addItem(neighbour);
        }
        return report.PrepareReport(error);
    }
};

MemoItem* memo(const QString& name, const QString& text, const QRectF& rect, double points, int hAlign)
{
    auto* item = new MemoItem();
    item->setName(name);
    item->setText(text);
    item->setGeometry(rect);
    item->setFontSize(points);
    item->setHAlign(MemoItem::HAlign(hAlign));
    if (text.contains(u"Sum("_s)) {
        item->setDisplayFormat(u"#,##0.00"_s);
    }
    return item;
}

/// The area a memo's text may ink: the memo less its padding at the sides.
QRectF textArea(const PreparedObject& object)
{
    return object.rect.adjusted(TextMetrics::PaddingX, 0, -TextMetrics::PaddingX, 0);
}

/// The first dark pixel of @p image (the page's top ImageHeightMm at PixelsPerMm) outside all of @p areas, as
/// text; empty when there is none.
QString inkOutside(const QImage& image, const QList<QRectF>& areas)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 128) {
                continue;
            }
            const QPointF mm((x + 0.5) / PixelsPerMm, (y + 0.5) / PixelsPerMm);
            const bool inside = std::any_of(areas.cbegin(), areas.cend(), [&](const QRectF& area) {
                return area.adjusted(-1.5 / PixelsPerMm, -1.5 / PixelsPerMm, 1.5 / PixelsPerMm, 1.5 / PixelsPerMm)
                    .contains(mm);
            });
            if (!inside) {
                return u"ink at %1 mm, %2 mm"_s.arg(mm.x()).arg(mm.y());
            }
        }
    }
    return {};
}

/// How wide (mm) the ink inside @p area of @p image reaches.
double inkWidth(const QImage& image, const QRectF& area)
{
    int first = -1;
    int last = -1;
    for (int x = int(area.left() * PixelsPerMm); x <= int(area.right() * PixelsPerMm) && x < image.width(); ++x) {
        for (int y = int(area.top() * PixelsPerMm); y <= int(area.bottom() * PixelsPerMm) && y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : (last - first + 1) / PixelsPerMm;
}

QImage preview(const PreparedPage& page)
{
    QImage image(int(page.size.width() * PixelsPerMm), int(ImageHeightMm * PixelsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PagePainter::paint(painter, page, PixelsPerMm);
    return image;
}

/// The first page of @p pdf as pdftoppm draws it, cut like preview(); a null image when it cannot.
QImage pdfPage(const QString& pdf, const QString& prefix)
{
    QProcess pdftoppm;
    pdftoppm.start(u"pdftoppm"_s,
        {u"-r"_s,
            QString::number(PixelsPerMm * 25.4),
            u"-f"_s,
            u"1"_s,
            u"-singlefile"_s,
            u"-png"_s,
            u"-H"_s,
            QString::number(ImageHeightMm * PixelsPerMm),
            pdf,
            prefix});
    if (!pdftoppm.waitForFinished(60000) || pdftoppm.exitCode() != 0) {
        return {};
    }
    return QImage(prefix + u".png"_s);
}

} // namespace

class TestNumberFit : public QObject
{
    Q_OBJECT
private slots:
    void numbersShowWholeInsideTheirMemo_data();
    void numbersShowWholeInsideTheirMemo();
    void numberInAMemoLowerThanItsLineIsNotCut_data();
    void numberInAMemoLowerThanItsLineIsNotCut();
    void wordsKeepTheirSizeAndAreCut();
    void tableCellsShowWholeNumbers_data();
    void tableCellsShowWholeNumbers();
};

void TestNumberFit::numbersShowWholeInsideTheirMemo_data()
{
    QTest::addColumn<QString>("text"); // the memo's
    QTest::addColumn<QString>("amount"); // DataSet1's Amount
    QTest::addColumn<QRectF>("rect"); // mm on the page
    QTest::addColumn<double>("points");
    QTest::addColumn<int>("hAlign");
    QTest::addColumn<QString>("number"); // must stand whole on one drawn line
    QTest::addColumn<QString>("shown"); // the memo's whole text, blanks left out
    QTest::addColumn<QString>("neighbourText");
    QTest::addColumn<QRectF>("neighbourRect");

    const QString sum = u"[Sum(DataSet1.\"Amount\")]"_s;
    // --- numbers beside other objects or the paper's edge
    QTest::newRow("subtotal in 14 mm beside the quantity's")
        << sum << u"11932700.10"_s << QRectF(114, 1, 14, 6) << 10.0 << 2 << u"11,932,700.10"_s << u"11,932,700.10"_s
        << u"[Sum(DataSet1.\"Qty\")]"_s << QRectF(100, 1, 14, 6);
    QTest::newRow("12-digit code in 24 mm beside an 11-digit code")
        << u"[DataSet1.\"Code\"]"_s << u"1"_s << QRectF(60, 1, 24, 6) << 10.0 << 0 << u"123456789012"_s
        << u"123456789012"_s << u"[DataSet1.\"Code2\"]"_s << QRectF(84, 1, 24, 6);
    QTest::newRow("amount at 180-200 mm on 210 mm paper")
        << sum << u"123456789012.34"_s << QRectF(180, 1, 20, 6) << 10.0 << 0 << u"123,456,789,012.34"_s
        << u"123,456,789,012.34"_s << QString() << QRectF();
    // --- words and a number in one memo
    QTest::newRow("amount and unit in 25 mm") << sum + u"元"_s << u"13334570.52"_s << QRectF(20, 1, 25, 5) << 10.0 << 0
                                              << u"13,334,570.52"_s << u"13,334,570.52元"_s << QString() << QRectF();
    QTest::newRow("label and order number, two lines of 32 mm")
        << u"单号：SO/2024/000123"_s << u"1"_s << QRectF(20, 1, 32, 10) << 10.0 << 0 << u"SO/2024/000123"_s
        << u"单号：SO/2024/000123"_s << QString() << QRectF();
    QTest::newRow("label and amount in 20 x 12 mm")
        << u"合计："_s + sum << u"988891.62"_s << QRectF(20, 1, 20, 12) << 10.0 << 0 << u"988,891.62"_s
        << u"合计：988,891.62"_s << QString() << QRectF();
    QTest::newRow("Chinese label and amount, one line of 30 mm")
        << u"合计金额："_s + sum << u"988891.62"_s << QRectF(20, 1, 30, 5) << 10.0 << 0 << u"988,891.62"_s
        << u"合计金额：988,891.62"_s << QString() << QRectF();
    QTest::newRow("Chinese label and amount, one line of 35 mm")
        << u"合计金额："_s + sum << u"988891.62"_s << QRectF(20, 1, 35, 5) << 10.0 << 2 << u"988,891.62"_s
        << u"合计金额：988,891.62"_s << QString() << QRectF();
    QTest::newRow("English label and amount, one line of 30 mm")
        << u"Total: "_s + sum << u"988891.62"_s << QRectF(20, 1, 30, 5) << 10.0 << 0 << u"988,891.62"_s
        << u"Total:988,891.62"_s << QString() << QRectF();
    QTest::newRow("English label and amount, one line of 35 mm, 12 pt")
        << u"Total: "_s + sum << u"988891.62"_s << QRectF(20, 1, 35, 6) << 12.0 << 1 << u"988,891.62"_s
        << u"Total:988,891.62"_s << QString() << QRectF();
}

void TestNumberFit::numbersShowWholeInsideTheirMemo()
{
    QFETCH(QString, text);
    QFETCH(QString, amount);
    QFETCH(QRectF, rect);
    QFETCH(double, points);
    QFETCH(int, hAlign);
    QFETCH(QString, number);
    QFETCH(QString, shown);
    QFETCH(QString, neighbourText);
    QFETCH(QRectF, neighbourRect);

    Fixture f;
    MemoItem* neighbour =
        neighbourText.isEmpty() ? nullptr : memo(u"Neighbour"_s, neighbourText, neighbourRect, 10, hAlign);
    QString error;
    QVERIFY2(f.prepare(amount, memo(u"Subject"_s, text, rect, points, hAlign), neighbour, &error), qPrintable(error));
    const PreparedPage& page = f.report.preparedReport().pages().first();
    const QList<const PreparedObject*> subjects = ReportTestData::objects(page, u"Subject"_s);
    QCOMPARE(subjects.size(), 1);
    const PreparedObject& subject = *subjects.first();
    QCOMPARE(subject.rect, rect);

    // The number stands whole on one line, and every line is drawn: nothing of the text is lost.
    const QString lines = subject.lines.join(u" | "_s);
    QVERIFY2(
        std::any_of(
            subject.lines.cbegin(), subject.lines.cend(), [&](const QString& line) { return line.contains(number); }),
        qPrintable(lines));
    QCOMPARE(subject.lines.join(QString()).remove(u' '), shown);
    const TextMetrics::LinePlacement place =
        TextMetrics::placeLines(subject.rect.height(), subject.lines.size(), subject.lineHeight, subject.vAlign);
    QVERIFY2(place.drawn == subject.lines.size(), qPrintable(lines));

    // Drawn inside the memos' text areas, in the preview and in the PDF (the printers' path): no digit past a
    // memo's side, over the neighbour or beyond the paper.
    QList<QRectF> areas {textArea(subject)};
    for (const PreparedObject* other : ReportTestData::objects(page, u"Neighbour"_s)) {
        QCOMPARE(other->text(), other->lines.join(QString())); // the neighbour keeps its one line
        areas.append(textArea(*other));
    }
    const QImage drawn = preview(page);
    const QString outside = inkOutside(drawn, areas);
    QVERIFY2(outside.isEmpty(), qPrintable(u"preview: "_s + outside));
    // As large as the memo allows: the widest line spans most of the memo.
    QVERIFY2(inkWidth(drawn, areas.first()) >= 0.8 * areas.first().width(),
        qPrintable(u"%1 mm of %2 mm"_s.arg(inkWidth(drawn, areas.first())).arg(areas.first().width())));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"numbers.pdf"_s);
    QVERIFY2(ReportExport::exportPdf(f.report, pdf, &error), qPrintable(error));
    const QImage printed = pdfPage(pdf, dir.filePath(u"page"_s));
    QVERIFY2(!printed.isNull(), "pdftoppm cannot draw the PDF");
    const QString outsideInPdf = inkOutside(printed, areas);
    QVERIFY2(outsideInPdf.isEmpty(), qPrintable(u"PDF: "_s + outsideInPdf));
    const QString pdfText = ReportTestData::pdfText(pdf);
    QVERIFY2(pdfText.contains(number), qPrintable(pdfText));
}

void TestNumberFit::numberInAMemoLowerThanItsLineIsNotCut_data()
{
    QTest::addColumn<double>("height"); // mm; a 12 pt line takes 5.2 mm
    QTest::addColumn<int>("vAlign");

    QTest::newRow("4.5 mm, top") << 4.5 << 0;
    QTest::newRow("4 mm, middle") << 4.0 << 1;
    QTest::newRow("3.5 mm, bottom") << 3.5 << 2;
}

void TestNumberFit::numberInAMemoLowerThanItsLineIsNotCut()
{
    QFETCH(double, height);
    QFETCH(int, vAlign);
    Fixture f;
    MemoItem* amount = memo(u"Subject"_s, u"[Sum(DataSet1.\"Amount\")]"_s, QRectF(20, 5, 60, height), 12, 0);
    amount->setVAlign(MemoItem::VAlign(vAlign));
    QString error;
    QVERIFY2(f.prepare(u"988891.62"_s, amount, nullptr, &error), qPrintable(error));
    const PreparedPage& page = f.report.preparedReport().pages().first();
    const QList<const PreparedObject*> subjects = ReportTestData::objects(page, u"Subject"_s);
    QCOMPARE(subjects.size(), 1);
    QCOMPARE(subjects.first()->lines, QStringList {u"988,891.62"_s});
    // Only as much smaller as the memo's height asks.
    QVERIFY2(subjects.first()->font.pointSizeF() >= 12 * 0.6,
        qPrintable(QString::number(subjects.first()->font.pointSizeF())));
    // Drawn as in a memo 20 mm higher at the ends its alignment leaves free (the line stays where it is): no
    // glyph is cut at the memo's top or bottom.
    PreparedPage higher = page;
    for (PreparedObject& object : higher.objects) {
        if (object.name == u"Subject"_s) {
            object.rect.adjust(0, vAlign == 0 ? 0 : -20, 0, vAlign == 2 ? 0 : 20);
        }
    }
    QVERIFY(preview(page) == preview(higher));
}

void TestNumberFit::wordsKeepTheirSizeAndAreCut()
{
    // Text without digits is wrapped and cut at the memo's bottom as ever, at its own size.
    Fixture f;
    QString error;
    MemoItem* words = memo(u"Subject"_s, u"合计金额大写：壹佰贰拾叁万元整"_s, QRectF(20, 1, 30, 5), 10, 0);
    QVERIFY2(f.prepare(u"1"_s, words, nullptr, &error), qPrintable(error));
    const QList<const PreparedObject*> subjects =
        ReportTestData::objects(f.report.preparedReport().pages().first(), u"Subject"_s);
    QCOMPARE(subjects.size(), 1);
    QCOMPARE(subjects.first()->font.pointSizeF(), 10.0);
    QVERIFY(subjects.first()->lines.size() > 1);
}

void TestNumberFit::tableCellsShowWholeNumbers_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("cross table of sums in 14 mm cells") << u"CrossTab"_s;
    QTest::newRow("grid with an amount in a 14 mm cell") << u"Grid"_s;
}

void TestNumberFit::tableCellsShowWholeNumbers()
{
    QFETCH(QString, kind);
    Item* table = nullptr;
    if (kind == u"CrossTab"_s) {
        auto* cross = new CrossTabItem();
        cross->setDataSource(u"DataSet1"_s);
        cross->setRowField(u"Code2"_s);
        cross->setColumnField(u"Qty"_s);
        cross->setValueField(u"Amount"_s);
        cross->setDisplayFormat(u"#,##0.00"_s);
        cross->setRowHeaderWidth(14);
        cross->setCellWidth(14);
        cross->setRowHeight(6);
        table = cross;
    } else {
        auto* grid = new GridItem();
        grid->setRowCount(1);
        grid->setColumnCount(2);
        grid->setColumnWidths(u"14;14;"_s);
        grid->setCells(u"数量 78\t11,932,700.10"_s);
        grid->setBorderWidth(0);
        table = grid;
    }
    table->setName(u"Table"_s);
    table->setGeometry(QRectF(20, 1, 28, 12));
    Fixture f;
    QString error;
    QVERIFY2(f.prepare(u"11932700.10"_s, table, nullptr, &error), qPrintable(error));
    PreparedPage page = f.report.preparedReport().pages().first();
    QList<QRectF> areas;
    bool amount = false;
    for (PreparedObject& object : page.objects) {
        object.frame = 0; // the cells' borders lie outside their text
        if (object.kind == PreparedObject::Text && !object.lines.isEmpty()) {
            areas.append(textArea(object));
            amount = amount || object.lines.contains(u"11,932,700.10"_s);
        }
    }
    QVERIFY2(amount, "no cell shows the whole amount on one line");
    const QString outside = inkOutside(preview(page), areas);
    QVERIFY2(outside.isEmpty(), qPrintable(outside));
}

QTEST_MAIN(TestNumberFit)
#include "tst_numberfit.moc"
