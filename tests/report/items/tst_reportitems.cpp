/*
 * Tests the report item kinds end to end. A Fixture fills an in-memory dataset with five sales
 * rows, loads the kinds template and prepares it. Each test then inspects the prepared objects by
 * name, or renders a page to an image through PagePainter and measures inked pixels in
 * millimetres. Other tests build single items directly and produce them against NoData, with no
 * dataset involved. The output tests export the prepared report and compare the files with the
 * in-memory result or with the output of the unzip and pdftoppm programs, which are started by
 * name and so must be on the path.
 */
#include "../common/ReportTestData.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/export/ReportExport.h"
#include "report/expr/Expression.h"
#include "report/items/BarcodeItem.h"
#include "report/items/ItemKinds.h"
#include "report/items/ShapeItem.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/render/PagePainter.h"
#include "report/serial/TemplateSerializer.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QImage>
#include <QMetaProperty>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

// Every millimetre coordinate is multiplied by this to get pixels, so one pixel spans 0.25 mm; a
// 60 x 40 mm page becomes a 240 x 160 pixel image.
constexpr double PixelsPerMm = 4; // about 100 dpi

/// The kinds fixture over a small sales table.
struct Fixture {
    // Declared before source because source is built with a pointer to it; members are constructed
    // in declaration order and destroyed in reverse.
    TClientDataSet cds;
    TRMDBDataSet source {u"DataSet1"_s, &cds};
    TRMReport report;
    QString error;

    // Fills the data first; the && chain stops at the first failure, so a fill error skips loading
    // and a load error skips preparing, leaving the message in error.
    bool prepare(const QString& path = TestUtil::fixture(u"report/items/kinds.rmf"_s))
    {
        report.addDataSource(&source);
        report.setDataset(&source);
        // Amount sums used by later checks: region 华东 is 100 + 60.5 + 5 = 165.5, month 1月 is 100 +
        // 40 + 5 = 145, and the grand total is 215.5.
        return ReportTestData::fill(cds,
                   {u"Region"_s, u"Month"_s, u"Amount:n"_s, u"Code"_s},
                   {{u"华东"_s, u"1月"_s, u"100"_s, u"A1"_s},
                       {u"华南"_s, u"1月"_s, u"40"_s, u"A2"_s},
                       {u"华东"_s, u"2月"_s, u"60.5"_s, u"A3"_s},
                       {u"华北"_s, u"2月"_s, u"10"_s, u"A4"_s},
                       {u"华东"_s, u"1月"_s, u"5"_s, u"A5"_s}},
                   &error)
            && report.LoadFromFile(path, &error) && report.PrepareReport(&error);
    }
};

// Returns pointers into the report's pages, valid only while that report lives unchanged; kind -1
// matches any kind. Order is page by page, then object order, which the grid and cross table tests
// rely on.
QList<const PreparedObject*> objectsNamed(const PreparedReport& report, const QString& name, int kind = -1)
{
    QList<const PreparedObject*> list;
    for (const PreparedPage& page : report.pages()) {
        for (const PreparedObject& object : page.objects) {
            if (object.name == name && (kind < 0 || object.kind == kind)) {
                list.append(&object);
            }
        }
    }
    return list;
}

QImage render(const PreparedPage& page)
{
    // Sizes are truncated to whole pixels. The white fill gives inkBox a known background, because
    // every non-white pixel counts as ink.
    QImage image(int(page.size.width() * PixelsPerMm), int(page.size.height() * PixelsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The scale passed here must match the PixelsPerMm that the image was sized with, or objects
    // land outside the image.
    PagePainter::paint(painter, page, PixelsPerMm);
    return image;
}

int qSaturation(QRgb rgb)
{
    // Saturation runs from 0 to 255; pale chart colours can pass the grey test as light, so inkBox
    // checks this as well.
    return QColor(rgb).hsvSaturation();
}

/// The bounding box (mm) of the non-white pixels inside @p mm.
QRectF inkBox(const QImage& image, const QRectF& mm)
{
    // Converts the millimetre rectangle to pixels by truncation, e.g. (10, 55, 90, 6) mm becomes
    // (40, 220, 360, 24) px, and clips it to the image so scans near the page edge stay in range.
    const QRect area = QRect(int(mm.left() * PixelsPerMm),
        int(mm.top() * PixelsPerMm),
        int(mm.width() * PixelsPerMm),
        int(mm.height() * PixelsPerMm))
                           .intersected(image.rect());
    // A default QRect is null, and united() with a null rect returns the other rect, so the first
    // inked pixel starts the box. With no ink at all the result stays a zero-size rect at the
    // origin.
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Dark (grey below 200) or clearly coloured pixels count as ink.
            if (qGray(image.pixel(x, y)) < 200 || qSaturation(image.pixel(x, y)) > 60) {
                ink = ink.united(QRect(x, y, 1, 1));
            }
        }
    }
    // Converts back at 0.25 mm per pixel, so widths are only exact to one pixel.
    return QRectF(
        ink.left() / PixelsPerMm, ink.top() / PixelsPerMm, ink.width() / PixelsPerMm, ink.height() / PixelsPerMm);
}

} // namespace

// Qt Test runs each private slot as a test function; for a slot with a matching _data slot, it
// runs the test once per data row.
class TestReportItems : public QObject
{
    Q_OBJECT

private slots:
    // --- templates ------------------------------------------------------------------------------
    void everyKindIsRegistered();
    void everyKindSurvivesSaveAndLoad();
    // --- rendering ------------------------------------------------------------------------------
    void everyKindPaintsInsideItsBox_data();
    void everyKindPaintsInsideItsBox();
    void barcodeTextAndFaults();
    void everySymbologyEncodes_data();
    void everySymbologyEncodes();
    void shapesFollowTheirOutline_data();
    void shapesFollowTheirOutline();
    void rotatedTextTurns();
    void neighbouringRectanglesKeepTheirOwnStyle();
    void gridMergesCellsAndEvaluatesExpressions();
    void crossTableSumsRowsAndColumns();
    void chartsReadTheirValues();
    void badFieldNamesFailThePrepare_data();
    void badFieldNamesFailThePrepare();
    // --- output ---------------------------------------------------------------------------------
    void everyKindExports();
    void drawingsSurviveThePreparedReportFile();
    void pdfLooksLikeThePreview();
};

void TestReportItems::everyKindIsRegistered()
{
    // Kinds must be registered before ItemFactory::create can build them.
    initItemKinds();
    for (const QString& kind : {u"BarCode"_s,
             u"RotatedText"_s,
             u"Shape"_s,
             u"RoundRect"_s,
             u"RichText"_s,
             u"Grid"_s,
             u"CrossTab"_s,
             u"Chart"_s,
             u"DBChart"_s,
             u"DialogLabel"_s,
             u"DialogEdit"_s,
             u"DialogComboBox"_s,
             u"DialogCheckBox"_s,
             u"DialogButton"_s}) {
        // The unique_ptr owns the created item; a null result fails the check below, with the kind
        // name as the message.
        std::unique_ptr<Item> item(ItemFactory::create(kind));
        QVERIFY2(item, qPrintable(kind));
        QCOMPARE(item->kind(), kind);
        QVERIFY(!ItemFactory::displayName(kind).isEmpty());
    }
}

void TestReportItems::everyKindSurvivesSaveAndLoad()
{
    ReportTemplate first;
    QString error;
    QVERIFY2(
        TemplateSerializer::readFile(TestUtil::fixture(u"report/items/kinds.rmf"_s), first, &error), qPrintable(error));
    ReportTemplate second;
    // Writes the loaded template, reads that text into a fresh template, and then requires the
    // second write to match the first, so writing and reading are stable over a full cycle.
    QVERIFY2(TemplateSerializer::read(TemplateSerializer::write(first), second, &error), qPrintable(error));
    QCOMPARE(TemplateSerializer::write(second), TemplateSerializer::write(first));
    // Values given in the fixture are kept, not only defaults.
    QObject* grid = second.findObject(u"Table"_s);
    QVERIFY(grid);
    // Checks fields set by the fixture, so a serializer that only writes defaults would still fail
    // here.
    QCOMPARE(grid->property("merges").toString(), u"0,0,1,3"_s);
    QVERIFY(grid->property("cells").toString().contains(u"\t数量\t"_s));
    QCOMPARE(second.findObject(u"Ean"_s)->property("symbology").toInt(), 1);
    QCOMPARE(second.findObject(u"Stamp"_s)->property("angle").toDouble(), 90.0);
}

void TestReportItems::everyKindPaintsInsideItsBox_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
        {"Ean", "Qr", "Bad", "Stamp", "Diamond", "Oval", "Note", "Rich", "Table", "Cross", "Sales", "Share", "Trend"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void TestReportItems::everyKindPaintsInsideItsBox()
{
    QFETCH(QString, name);
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const PreparedReport& prepared = f.report.preparedReport();
    // An item may produce several objects, such as bars plus a text line, so the check uses the
    // union of all their rects.
    const auto objects = objectsNamed(prepared, name);
    QVERIFY2(!objects.isEmpty(), qPrintable(name));
    QRectF box;
    for (const PreparedObject* object : objects) {
        box = box.united(object->rect);
    }
    const QImage page = render(prepared.pages().first());
    // Grows the search by 0.5 mm (2 px) so strokes centred on the box edge are still counted.
    const QRectF ink = inkBox(page, box.adjusted(-0.5, -0.5, 0.5, 0.5));
    // Something is painted, and it covers a fair part of the box (not a stray pixel).
    QVERIFY2(ink.width() > box.width() * 0.3 || ink.height() > box.height() * 0.3,
        qPrintable(u"%1: ink %2x%3 in box %4x%5"_s.arg(name)
                       .arg(ink.width())
                       .arg(ink.height())
                       .arg(box.width())
                       .arg(box.height())));
    // Nothing spills out: the ring around the box stays white (drawings are clipped, text frames fit).
    const QRectF ring = box.adjusted(-2, -2, 2, 2);
    // Scans a 2 mm ring beyond the box, then allows 0.6 mm of overhang for pen width and
    // anti-aliasing.
    const QRectF all = inkBox(page, ring);
    QVERIFY2(box.adjusted(-0.6, -0.6, 0.6, 0.6).contains(all), qPrintable(name));
}

void TestReportItems::barcodeTextAndFaults()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const PreparedReport& prepared = f.report.preparedReport();
    // EAN-13 prints its check digit; the QR code keeps Unicode; a value EAN cannot encode prints the reason.
    const auto eanText = objectsNamed(prepared, u"Ean"_s, PreparedObject::Text);
    QCOMPARE(eanText.size(), 1);
    // The 13th digit is the computed check digit, so the printed text has all 13 digits.
    QCOMPARE(eanText[0]->text(), u"6901234567892"_s);
    QVERIFY(objectsNamed(prepared, u"Qr"_s, PreparedObject::Text).isEmpty()); // matrix codes print no text
    // For a value the symbology rejects, the produced object carries the input text rather than
    // bars.
    QCOMPARE(objectsNamed(prepared, u"Bad"_s).value(0)->text(), u"ABC"_s);
    const QImage page = render(prepared.pages().first());
    // The bad code is drawn in red, the good one in black bars.
    const QRectF bad = objectsNamed(prepared, u"Bad"_s).value(0)->rect;
    bool red = false;
    // Both loop conditions test !red, so the scan stops at the first strongly red pixel.
    for (int y = int(bad.top() * PixelsPerMm); y < int(bad.bottom() * PixelsPerMm) && !red; ++y) {
        for (int x = int(bad.left() * PixelsPerMm); x < int(bad.right() * PixelsPerMm) && !red; ++x) {
            const QColor c = page.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 100 && c.blue() < 100;
        }
    }
    QVERIFY(red);
    // EAN-13 has 30 bars: count dark runs across the middle of the bar area.
    QImage fine(60 * 20, 10, QImage::Format_RGB32);
    fine.fill(Qt::white);
    {
        QPainter painter(&fine);
        PreparedPage only;
        for (const PreparedObject* object : objectsNamed(prepared, u"Ean"_s, PreparedObject::Rect)) {
            only.objects.append(*object);
            // Shifting the bars up 15 mm brings a slice of them into the strip; pixel row 5 lies
            // 0.25 mm into it.
            only.objects.last().rect.translate(0, -15); // the row 5 mm down the 20 mm code
        }
        PagePainter::paint(painter, only, 20);
    }
    int runs = 0;
    bool dark = false;
    for (int x = 0; x < fine.width(); ++x) {
        const bool now = qGray(fine.pixel(x, 5)) < 128;
        // Counts one run at each white-to-dark change, so touching bars merge into one run and the
        // count would fall below 30.
        runs += now && !dark ? 1 : 0;
        dark = now;
    }
    QCOMPARE(runs, 30);
}

namespace
{

/// Values for items produced outside a prepare (nothing is looked up).
class NoData : public EvalContext
{
public:
    // Every lookup returns a null value or empty text, so items produced with this context get
    // nothing from fields, variables or aggregates.
    QVariant fieldValue(int, int) const override
    {
        return {};
    }
    QString fieldText(int, int) const override
    {
        return {};
    }
    QVariant variable(Variable) const override
    {
        return {};
    }
    QVariant aggregate(AggregateKind, const ExprNode*, int) const override
    {
        return {};
    }
};

/// The item alone on a 60 x 40 mm page, at (5, 5).
QImage renderAlone(Item& item)
{
    // The item is placed at (5, 5) mm, so points in its own box are offset by 5 mm when the image
    // is sampled; a 40 x 20 mm shape ends at 45 x 25 mm, well inside the 60 x 40 mm page.
    item.setLeft(5);
    item.setTop(5);
    PreparedPage page;
    page.size = QSizeF(60, 40);
    // Appends straight to the page's objects, so no prepare or dataset is involved.
    item.produce(NoData(), page.objects);
    return render(page);
}

} // namespace

void TestReportItems::everySymbologyEncodes_data()
{
    QTest::addColumn<int>("symbology");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readable");
    // The third column is the text expected as the last produced object; rows with an empty string
    // skip that check.
    QTest::newRow("Code 128") << int(BarcodeItem::Code128) << u"KV-2024/07"_s << u"KV-2024/07"_s;
    QTest::newRow("EAN-13 with check digit") << int(BarcodeItem::EAN13) << u"6901234567892"_s << u"6901234567892"_s;
    // The readable text adds a check digit, e.g. 7 digits become the 8-digit 12345670, and 11
    // UPC-A digits become 12.
    QTest::newRow("EAN-8") << int(BarcodeItem::EAN8) << u"1234567"_s << u"12345670"_s;
    QTest::newRow("UPC-A") << int(BarcodeItem::UPCA) << u"03600029145"_s << u"036000291452"_s;
    QTest::newRow("Code 39") << int(BarcodeItem::Code39) << u"ABC-123"_s << u"*ABC-123*"_s;
    QTest::newRow("Code 93") << int(BarcodeItem::Code93) << u"ABC123"_s << QString();
    QTest::newRow("Codabar") << int(BarcodeItem::Codabar) << u"A12345B"_s << u"A12345B"_s;
    QTest::newRow("ITF-14") << int(BarcodeItem::ITF14) << u"1234567890123"_s << QString();
    QTest::newRow("QR code") << int(BarcodeItem::QRCode) << u"订单 42"_s << QString();
    QTest::newRow("Data Matrix") << int(BarcodeItem::DataMatrix) << u"A1B2C3"_s << QString();
    QTest::newRow("PDF417") << int(BarcodeItem::PDF417) << u"Korvane"_s << QString();
}

void TestReportItems::everySymbologyEncodes()
{
    QFETCH(int, symbology);
    QFETCH(QString, value);
    QFETCH(QString, readable);
    BarcodeItem code;
    code.setName(u"Code"_s);
    code.setSymbology(BarcodeItem::Symbology(symbology));
    code.setText(value);
    // A box at the origin lets the bounds check below compare bar rects directly with 0..50 x
    // 0..30 mm.
    code.setGeometry(QRectF(0, 0, 50, 30));
    QList<PreparedObject> out;
    code.produce(NoData(), out);
    // Bars, never the fault message drawing.
    const auto bars =
        std::count_if(out.cbegin(), out.cend(), [](const PreparedObject& o) { return o.kind == PreparedObject::Rect; });
    // At least 10 bars rules out an empty or near-empty encoding without fixing the exact count
    // for each symbology.
    QVERIFY2(bars >= 10, qPrintable(QString::number(bars)));
    QVERIFY(std::none_of(
        out.cbegin(), out.cend(), [](const PreparedObject& o) { return o.kind == PreparedObject::Drawing; }));
    for (const PreparedObject& bar : std::as_const(out)) {
        // The 0.01 mm margin absorbs floating-point rounding of bar edges at the box border.
        QVERIFY2(QRectF(-0.01, -0.01, 50.02, 30.02).contains(bar.rect),
            qPrintable(
                u"%1 %2 %3 %4"_s.arg(bar.rect.x()).arg(bar.rect.y()).arg(bar.rect.width()).arg(bar.rect.height())));
    }
    if (!readable.isEmpty()) {
        // Relies on the human-readable line being produced after all the bars.
        QCOMPARE(out.last().text(), readable);
    }
}

void TestReportItems::shapesFollowTheirOutline_data()
{
    QTest::addColumn<int>("type");
    // Points are in mm relative to the shape's own top-left corner; renderAlone adds the 5 mm
    // offset.
    QTest::addColumn<QList<QPointF>>("inked"); ///< mm within the 40 x 20 mm box
    QTest::addColumn<QList<QPointF>>("blank");
    using P = QList<QPointF>;
    QTest::newRow("rectangle") << int(ShapeItem::Rectangle) << P {{0.1, 0.1}, {39.9, 19.9}} << P {{20, 10}};
    // The corner point at 0.2 mm must stay blank, showing that the corner is rounded off rather
    // than square.
    QTest::newRow("rounded rectangle") << int(ShapeItem::RoundRectangle) << P {{20, 0.1}, {0.1, 10}} << P {{0.2, 0.2}};
    QTest::newRow("ellipse") << int(ShapeItem::Ellipse) << P {{20, 0.1}, {0.1, 10}} << P {{1, 1}, {39, 19}};
    // Inked points sit 0.3 mm inside the edges so the 0.6 mm line still covers them after pixel
    // rounding.
    QTest::newRow("triangle") << int(ShapeItem::Triangle) << P {{20, 0.3}, {0.3, 19.9}, {20, 19.9}}
                              << P {{1, 1}, {39, 1}};
    QTest::newRow("diamond") << int(ShapeItem::Diamond) << P {{20, 0.3}, {0.3, 10}, {39.7, 10}} << P {{1, 1}, {39, 19}};
    QTest::newRow("horizontal line") << int(ShapeItem::HorizontalLine) << P {{1, 10}, {39, 10}}
                                     << P {{20, 1}, {20, 19}};
    QTest::newRow("vertical line") << int(ShapeItem::VerticalLine) << P {{20, 1}, {20, 19}} << P {{1, 10}, {39, 10}};
    QTest::newRow("diagonal down") << int(ShapeItem::DiagonalDown) << P {{1, 0.5}, {39, 19.5}} << P {{39, 1}, {1, 19}};
    QTest::newRow("diagonal up") << int(ShapeItem::DiagonalUp) << P {{1, 19.5}, {39, 0.5}} << P {{1, 1}, {39, 19}};
}

void TestReportItems::shapesFollowTheirOutline()
{
    QFETCH(int, type);
    QFETCH(QList<QPointF>, inked);
    QFETCH(QList<QPointF>, blank);
    ShapeItem shape;
    shape.setName(u"S"_s);
    shape.setShapeType(ShapeItem::ShapeType(type));
    // A 0.6 mm pen is 2.4 pixels wide, wide enough to pass the grey threshold of 160 at the sample
    // points.
    shape.setLineWidth(0.6);
    shape.setGeometry(QRectF(0, 0, 40, 20));
    const QImage image = renderAlone(shape);
    auto dark = [&](const QPointF& mm) {
        // Any dark pixel within 0.5 mm of the point (anti-aliasing and pixel rounding).
        for (double dy = -0.5; dy <= 0.5; dy += 0.25) {
            for (double dx = -0.5; dx <= 0.5; dx += 0.25) {
                if (qGray(image.pixel(int((5 + mm.x() + dx) * PixelsPerMm), int((5 + mm.y() + dy) * PixelsPerMm)))
                    < 160) {
                    return true;
                }
            }
        }
        return false;
    };
    for (const QPointF& p : inked) {
        QVERIFY2(dark(p), qPrintable(u"no ink at %1,%2"_s.arg(p.x()).arg(p.y())));
    }
    for (const QPointF& p : blank) {
        QVERIFY2(!dark(p), qPrintable(u"ink at %1,%2"_s.arg(p.x()).arg(p.y())));
    }
}

// Runs of rectangles are drawn in one call: a rectangle whose fill or frame differs from its neighbour's must
// still get its own.
void TestReportItems::neighbouringRectanglesKeepTheirOwnStyle()
{
    // A 40 x 10 mm page renders to 160 x 40 pixels.
    PreparedPage page;
    page.size = QSizeF(40, 10);
    const auto rect = [](double left, const QColor& fill, double penWidth) {
        PreparedObject object;
        object.kind = PreparedObject::Rect;
        // Rects start at 1, 11, 21 and 31 mm and are 8 mm wide, so each sample at 5, 15, 25 or 35
        // mm hits a centre and 10 mm lies in a gap.
        object.rect = QRectF(left, 2, 8, 6);
        object.fillColor = fill;
        object.penWidth = penWidth;
        object.penColor = Qt::blue;
        return object;
    };
    // The first two share a style, and the third changes the fill. The fourth changes both fill
    // and pen, so a batch that reused one style would give wrong colours at the later samples.
    page.objects = {rect(1, Qt::red, 0), rect(11, Qt::red, 0), rect(21, Qt::green, 0), rect(31, Qt::transparent, 0.5)};
    const QImage image = render(page);
    const auto at = [&](double x, double y) { return QColor(image.pixel(int(x * PixelsPerMm), int(y * PixelsPerMm))); };
    QCOMPARE(at(5, 5), QColor(Qt::red));
    QCOMPARE(at(15, 5), QColor(Qt::red));
    QCOMPARE(at(25, 5), QColor(Qt::green));
    QCOMPARE(at(35, 5), QColor(Qt::white)); // framed, not filled
    // x = 31 mm is the left edge of the last rect, where its 0.5 mm blue frame is drawn.
    QCOMPARE(at(31, 5), QColor(Qt::blue));
    QCOMPARE(at(10, 5), QColor(Qt::white)); // nothing between the bars
}

void TestReportItems::rotatedTextTurns()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const PreparedObject* stamp = objectsNamed(f.report.preparedReport(), u"Stamp"_s).value(0);
    QVERIFY(stamp);
    // The text also holds whatever follows the fixed prefix, so only the start is compared.
    QVERIFY(stamp->text().startsWith(u"已审核 "_s));
    const QRectF ink = inkBox(render(f.report.preparedReport().pages().first()), stamp->rect);
    // At 90 degrees the line runs upwards: much taller than wide.
    QVERIFY2(ink.height() > 3 * ink.width(), qPrintable(u"%1x%2"_s.arg(ink.width()).arg(ink.height())));
}

void TestReportItems::gridMergesCellsAndEvaluatesExpressions()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const auto cells = objectsNamed(f.report.preparedReport(), u"Table"_s);
    // 3 x 3 cells, the first row merged into one.
    QCOMPARE(cells.size(), 7);
    QCOMPARE(cells[0]->text(), u"季度汇总"_s);
    // The merged cell spans the full 90 mm width of the grid at its top-left position.
    QCOMPARE(cells[0]->rect, QRectF(10, 55, 90, 6));
    // The first column is 40 mm wide, the other two share the remaining 50 mm.
    QCOMPARE(cells[1]->rect, QRectF(10, 61, 40, 6));
    // 90 mm minus the 40 mm first column leaves 50 mm, split into two columns of 25 mm.
    QCOMPARE(cells[2]->rect.width(), 25.0);
    QCOMPARE(cells[5]->text(), u"5"_s);
    // Equals the sum of all five Amount values in the fixture, showing the expression was
    // evaluated over the data.
    QCOMPARE(cells[6]->text(), u"215.5"_s);
    QCOMPARE(cells[6]->frame, 0xF);
}

void TestReportItems::crossTableSumsRowsAndColumns()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const auto cells = objectsNamed(f.report.preparedReport(), u"Cross"_s);
    QStringList rows;
    QStringList row;
    // value(0) gives null when there are no cells, so an empty result would dereference null here.
    double top = cells.value(0)->rect.top();
    for (const PreparedObject* cell : cells) {
        // A new row starts when the top moves down by more than 0.01 mm; cells of one row share a
        // top, so rounding noise does not split a row.
        if (cell->rect.top() > top + 0.01) {
            rows.append(row.join(u'|'));
            row.clear();
            top = cell->rect.top();
        }
        row.append(cell->text());
    }
    rows.append(row.join(u'|'));
    // Empty cells keep their place as empty text, e.g. 华南 has no 2月 amount and gives "华南|40||40".
    QCOMPARE(rows,
        QStringList({u"Region \\ Month|1月|2月|合计"_s,
            u"华东|105|60.5|165.5"_s,
            u"华南|40||40"_s,
            u"华北||10|10"_s,
            u"合计|145|70.5|215.5"_s}));
}

void TestReportItems::chartsReadTheirValues()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    const PreparedReport& prepared = f.report.preparedReport();
    // The per-region sums match the cross table's row totals.
    QCOMPARE(objectsNamed(prepared, u"Sales"_s).value(0)->lines,
        QStringList({u"各区销售"_s, u"华东: 165.5"_s, u"华南: 40"_s, u"华北: 10"_s}));
    QCOMPARE(objectsNamed(prepared, u"Share"_s).value(0)->lines,
        QStringList({u"占比"_s, u"线上: 3"_s, u"门店: 5"_s, u"批发: 2"_s}));
    QCOMPARE(
        objectsNamed(prepared, u"Trend"_s).value(0)->lines, QStringList({u"1: 1"_s, u"2: 4"_s, u"3: 2"_s, u"4: 8"_s}));
    // The pie's biggest slice (门店, 5 of 10) is drawn in the second palette colour: half the disc is orange.
    const QImage page = render(prepared.pages().first());
    const QRectF share = objectsNamed(prepared, u"Share"_s).value(0)->rect;
    int orange = 0;
    int coloured = 0;
    for (int y = int(share.top() * PixelsPerMm); y < int(share.bottom() * PixelsPerMm); ++y) {
        // Scans only the left 45 mm of the chart rect, where the disc is expected.
        for (int x = int(share.left() * PixelsPerMm); x < int((share.left() + 45) * PixelsPerMm); ++x) {
            const QColor c = page.pixelColor(x, y);
            if (c.hsvSaturation() > 100) {
                ++coloured;
                // Counts pixels within 8 of red 0xe0 and green 0x7b; blue is not checked.
                orange += std::abs(c.red() - 0xe0) < 8 && std::abs(c.green() - 0x7b) < 8 ? 1 : 0;
            }
        }
    }
    QVERIFY(coloured > 0);
    // Half of the coloured pixels must be orange within ±5 percent, e.g. 450 of 900 passes.
    QVERIFY2(std::abs(double(orange) / coloured - 0.5) < 0.05, qPrintable(QString::number(double(orange) / coloured)));
}

void TestReportItems::badFieldNamesFailThePrepare_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("message");
    // Each row gives one item's XML and a fragment the prepare error must contain.
    QTest::newRow("cross table, unknown field")
        << u"<CrossTab name=\"X\" rowField=\"Region\" columnField=\"Nope\" valueField=\"Amount\"/>"_s << u"Nope"_s;
    QTest::newRow("cross table, no value field")
        << u"<CrossTab name=\"X\" rowField=\"Region\" columnField=\"Month\"/>"_s << u"交叉表缺少"_s;
    QTest::newRow("chart, unknown source")
        << u"<DBChart name=\"X\" dataSource=\"DataSet9\" valueField=\"Amount\"/>"_s << u"DataSet9"_s;
    QTest::newRow("bar code, unknown field") << u"<BarCode name=\"X\" text='[DataSet1.\"Nope\"]'/>"_s << u"Nope"_s;
    QTest::newRow("grid, bad expression") << u"<Grid name=\"X\" cells=\"[Sum(]\"/>"_s << u"X（第 1 行第 1 列）"_s;
}

void TestReportItems::badFieldNamesFailThePrepare()
{
    QFETCH(QString, item);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bad.rmf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Wraps the item in a minimal template with one ReportTitle band, so the item under test is
    // the only source of the error.
    file.write((u"<?xml version=\"1.0\"?><KorvaneReport version=\"1\"><Band name=\"B\" bandType=\"ReportTitle\">"_s
        + item + u"</Band></KorvaneReport>"_s)
                   .toUtf8());
    file.close();
    Fixture f;
    // Fills the data and loads this file instead of the kinds fixture; one of the load or prepare
    // steps must fail.
    QVERIFY(!f.prepare(path));
    QVERIFY2(f.error.contains(message), qPrintable(f.error));
    // A failed prepare must leave no pages behind.
    QVERIFY(f.report.preparedReport().isEmpty());
}

void TestReportItems::everyKindExports()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    QTemporaryDir dir;
    QString error;
    const QString csv = dir.filePath(u"kinds.csv"_s);
    QVERIFY2(ReportExport::exportCsv(f.report, csv, &error), qPrintable(error));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    // Columns come from every left edge on the page, so the cross table's cells may have gaps between them.
    const QString csvText = QString::fromUtf8(csvFile.readAll());
    for (const QString& want : {u"6901234567892"_s, u"季度汇总"_s, u"圆角备注"_s, u"加粗 红字 5"_s}) {
        QVERIFY2(csvText.contains(want), qPrintable(want + u" not in\n"_s + csvText));
    }
    // Rows are split on CRLF and fields on ';'; SkipEmptyParts drops the gap columns mentioned
    // above before comparing the 华东 row.
    const QStringList csvRows = csvText.split(u"\r\n"_s);
    const auto east =
        std::find_if(csvRows.begin(), csvRows.end(), [](const QString& r) { return r.startsWith(u"华东;"_s); });
    QVERIFY(east != csvRows.end());
    QCOMPARE(east->split(u';', Qt::SkipEmptyParts), QStringList({u"华东"_s, u"105"_s, u"60.5"_s, u"165.5"_s}));
    const QString xlsx = dir.filePath(u"kinds.xlsx"_s);
    QVERIFY2(ReportExport::exportXlsx(f.report, xlsx, &error), qPrintable(error));
    QProcess unzip;
    // unzip -p writes the first worksheet's XML to standard output; the check then looks for the
    // totals as numeric <v> values.
    unzip.start(u"unzip"_s, {u"-p"_s, xlsx, u"xl/worksheets/sheet1.xml"_s});
    QVERIFY(unzip.waitForFinished(10000));
    const QByteArray sheet = unzip.readAllStandardOutput();
    QVERIFY2(sheet.contains("<v>165.5</v>") && sheet.contains("<v>215.5</v>"), sheet.constData());
    for (const QString& format : {u"kinds.pdf"_s, u"kinds.png"_s, u"kinds.txt"_s}) {
        const QString path = dir.filePath(format);
        // PDF, bitmap and text output are only checked to exist with more than 100 bytes; the
        // PDF's text is checked below.
        const bool ok = format.endsWith(u"pdf"_s) ? ReportExport::exportPdf(f.report, path, &error)
            : format.endsWith(u"png"_s)           ? ReportExport::exportBitmap(f.report, path, &error)
                                                  : ReportExport::exportText(f.report, path, &error);
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(QFileInfo(path).size() > 100);
    }
    const QString pdfText = ReportTestData::pdfText(dir.filePath(u"kinds.pdf"_s));
    QVERIFY2(pdfText.contains(u"季度汇总"_s) && pdfText.contains(u"已审核"_s) && pdfText.contains(u"各区销售"_s)
            && pdfText.contains(u"线上"_s),
        qPrintable(pdfText));
}

void TestReportItems::drawingsSurviveThePreparedReportFile()
{
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"kinds.kpp"_s);
    QString error;
    QVERIFY2(f.report.preparedReport().saveToFile(path, &error), qPrintable(error));
    PreparedReport loaded;
    QVERIFY2(loaded.loadFromFile(path, &error), qPrintable(error));
    // QImage equality compares pixels, so every object must come back from the file with the same
    // geometry and style.
    QCOMPARE(render(loaded.pages().first()), render(f.report.preparedReport().pages().first()));
}

void TestReportItems::pdfLooksLikeThePreview()
{
    // Drawings replayed on a 600 dpi PDF once came out 6 times too large, and after a rectangle without pen
    // their text was invisible: compare the PDF, rasterised by poppler, with the 96 dpi bitmap.
    Fixture f;
    QVERIFY2(f.prepare(), qPrintable(f.error));
    QTemporaryDir dir;
    QString error;
    QVERIFY2(ReportExport::exportPdf(f.report, dir.filePath(u"kinds.pdf"_s), &error), qPrintable(error));
    QVERIFY2(ReportExport::exportBitmap(f.report, dir.filePath(u"preview.png"_s), &error), qPrintable(error));
    QProcess poppler;
    // -singlefile writes one image named after the output prefix, here pdf.png, at the same 96 dpi
    // as the preview.
    poppler.start(u"pdftoppm"_s,
        {u"-r"_s, u"96"_s, u"-png"_s, u"-singlefile"_s, dir.filePath(u"kinds.pdf"_s), dir.filePath(u"pdf"_s)});
    QVERIFY(poppler.waitForFinished(30000) && poppler.exitCode() == 0);
    const QImage pdf = QImage(dir.filePath(u"pdf.png"_s)).convertToFormat(QImage::Format_RGB32);
    const QImage preview = QImage(dir.filePath(u"preview.png"_s)).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!pdf.isNull() && !preview.isNull());
    // The sizes may differ by one pixel from rounding the page size at 96 dpi.
    QVERIFY2(std::abs(pdf.width() - preview.width()) <= 1 && std::abs(pdf.height() - preview.height()) <= 1,
        qPrintable(u"%1x%2"_s.arg(pdf.width()).arg(pdf.height())));
    // Compare ink in 4 x 4 pixel cells: anti-aliasing differs, placement must not.
    int cells = 0;
    int differing = 0;
    // The loops step in 4 pixel cells and skip partial cells at the right and bottom edges.
    for (int y = 0; y + 4 <= std::min(pdf.height(), preview.height()); y += 4) {
        for (int x = 0; x + 4 <= std::min(pdf.width(), preview.width()); x += 4) {
            int a = 0;
            int b = 0;
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 4; ++dx) {
                    a += qGray(pdf.pixel(x + dx, y + dy)) < 200;
                    b += qGray(preview.pixel(x + dx, y + dy)) < 200;
                }
            }
            if (a || b) {
                ++cells;
                // A cell differs only when one image has ink there and the other has none, so
                // shading differences do not count.
                differing += (a == 0) != (b == 0) ? 1 : 0;
            }
        }
    }
    // More than 1000 inked cells ensures the page really has content. Fewer than a tenth may
    // differ, e.g. up to 119 of 1200.
    QVERIFY(cells > 1000);
    QVERIFY2(differing < cells / 10, qPrintable(u"%1 of %2 inked cells differ"_s.arg(differing).arg(cells)));
}

QTEST_MAIN(TestReportItems)
#include "tst_reportitems.moc"
