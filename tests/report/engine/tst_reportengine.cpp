/*
 * Drives TRMReport from start to finish: a template, either a fixture file or an inline body
 * wrapped by writeTemplate, is loaded, TClientDataSet tables are filled through
 * ReportTestData::fill, the report is prepared, and the tests check the texts and rectangles of
 * the prepared objects, PDF export and prepared-report files. Fixture registers ten named data
 * sources with one report, and loadList sets up the shared list template over DataSet1. StampItem
 * is a custom item kind registered through ItemFactory that produces a vector drawing. Each test
 * builds its own Fixture, so data and templates do not carry over from one test to the next.
 */
#include "../common/ReportTestData.h"
#include "platform/text/TextUtils.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/LineItem.h"
#include "report/items/MemoItem.h"
#include "report/items/PictureItem.h"
#include "report/items/RectItem.h"
#include "report/model/Band.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"
#include "report/serial/TemplateSerializer.h"
#include "util/TestUtil.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using ReportTestData::texts;

namespace
{

// Tolerance in millimetres for comparing positions the layout computes.
constexpr double Eps = 0.01;

/// A report over ten data sources like the executor's report module.
struct Fixture {
    // cds comes before sources because each source keeps a pointer to its table; report comes
    // last, so it is destroyed before the sources it was given.
    TClientDataSet cds[10];
    std::unique_ptr<TRMDBDataSet> sources[10];
    TRMReport report;

    Fixture()
    {
        for (int i = 0; i < 10; ++i) {
            // Sources are named DataSet1 to DataSet10, one per table: index i gets the name
            // DataSet(i+1).
            sources[i] = std::make_unique<TRMDBDataSet>(u"DataSet%1"_s.arg(i + 1), &cds[i]);
            report.addDataSource(sources[i].get());
        }
        // DataSet1 is also set as the report's own data set.
        report.setDataset(sources[0].get());
    }

    /// Loads the list fixture over @p rows rows of DataSet1 (see listRows()).
    bool loadList(int rows, QString* error);
};

// Wraps body in the XML declaration and the root element, writes it as UTF-8 and returns the path.
// If the file cannot be opened, nothing is written but the path is still returned, so the later
// load fails and reports its own error.
QString writeTemplate(const QTemporaryDir& dir, const QString& name, const QString& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KorvaneReport version=\"1\">\n%1\n</KorvaneReport>\n"_s
                .arg(body)
                .toUtf8());
    }
    return path;
}

// Row i gets the name 商品i, quantity i and price i × 1.5 as QString::number prints it, so row 2 is
// "3" and row 3 is "4.5".
QList<QStringList> listRows(int count)
{
    QList<QStringList> rows;
    for (int i = 1; i <= count; ++i) {
        rows.append({u"商品%1"_s.arg(i), QString::number(i), QString::number(i * 1.5)});
    }
    return rows;
}

/// A kind the engine does not know: a rotated stamp drawn as vector graphics. It registers itself like the
/// further kinds will, and nothing else in the engine changes for it.
class StampItem : public Report::Item
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(double angle READ angle WRITE setAngle)
public:
    // Must equal the name given to ItemFactory::registerKind and the element name the template
    // uses.
    QString kind() const override
    {
        return u"Stamp"_s;
    }
    QString text() const
    {
        return m_text;
    }
    void setText(const QString& text)
    {
        m_text = text;
    }
    double angle() const
    {
        return m_angle;
    }
    void setAngle(double angle)
    {
        m_angle = angle;
    }
    // Draws into object.drawing in item units: an ellipse filling the item's box, then text
    // centred on the box and rotated by angle degrees. The scale by 1 / UnitsPerMm lets the text
    // be laid out in the coordinates of TextMetrics::unitFont. Since the stamp never stretches, it
    // returns its design height.
    double produce(const Report::EvalContext&, QList<Report::PreparedObject>& out) const override
    {
        Report::PreparedObject object;
        object.kind = Report::PreparedObject::Drawing;
        object.name = name();
        object.rect = geometry();
        QPainter painter(&object.drawing);
        painter.setPen(QPen(Qt::red, 0.5));
        painter.drawEllipse(QRectF(0, 0, width(), height()));
        painter.translate(width() / 2, height() / 2);
        painter.rotate(m_angle);
        painter.scale(1 / Report::TextMetrics::UnitsPerMm, 1 / Report::TextMetrics::UnitsPerMm);
        QFont font;
        font.setPointSizeF(12);
        painter.setFont(Report::TextMetrics::unitFont(font));
        painter.drawText(QRectF(-2000, -500, 4000, 1000), Qt::AlignCenter, m_text);
        // The painter is ended before the object is appended, so the recorded drawing is complete.
        painter.end();
        out.append(object);
        return height();
    }

private:
    QString m_text;
    double m_angle = 0;
};

// The && skips the load when the fill fails, so error then holds the fill's message.
bool Fixture::loadList(int rows, QString* error)
{
    return ReportTestData::fill(cds[0], {u"Name"_s, u"Qty:n"_s, u"Price:n"_s}, listRows(rows), error)
        && report.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s), error);
}

} // namespace

class TestReportEngine : public QObject
{
    Q_OBJECT

private slots:
    // --- template files ----------------------------------------------------------------------
    void loadFailures_data();
    void loadFailures();
    void handWrittenSpellingsLoad_data();
    void handWrittenSpellingsLoad();
    void templateInTheWindowsCodePage_data();
    void templateInTheWindowsCodePage();
    void roundTripKeepsEveryProperty();
    void deliveredEmptyTemplatePrintsOneBlankPage();

    // --- prepare -----------------------------------------------------------------------------
    void prepareFailures_data();
    void prepareFailures();
    void unusedSourceWithoutDataPrints();
    void listWithHeadersFootersAndPageNumbers();
    void masterDetailLeavesCursorsAlone();
    void cancelStopsAtTheNextPage();
    void currentRecordOnly();
    void groupsWithSums();
    void nestedGroupsInTemplateOrder();
    void longMemoStretchesAndSplits();
    void pageBreaksRepeatsAndPageSums();
    void bandTallerThanAPage();
    void picturesFromFileAndField();
    void memoTextByName();

    // --- output ------------------------------------------------------------------------------
    void pdfKeepsChineseText();
    void newItemKindNeedsNoEngineChange();
    void preparedReportFile();
};

// --- template files --------------------------------------------------------------------------

void TestReportEngine::loadFailures_data()
{
    QTest::addColumn<QString>("fixture"); // a fixture file, or inline body after "inline:"
    QTest::addColumn<QString>("message");

    QTest::newRow("binary template of another program") << u"binary.rmf"_s << u"不是本程序的报表模板"_s;
    QTest::newRow("empty file") << u"empty.rmf"_s << u"不是本程序的报表模板"_s;
    QTest::newRow("truncated XML") << u"truncated.rmf"_s << u"报表模板文件已损坏"_s;
    QTest::newRow("missing file") << u"no-such.rmf"_s << u"报表文件不存在"_s;
    // Each inline row breaks one loading rule: an unknown element kind, names that differ only in
    // letter case, an attribute value that does not convert, an unknown enum value, an unknown
    // flag among known ones, and a boolean that is not one.
    QTest::newRow("unknown object kind")
        << u"inline:<Band name=\"B\" bandType=\"MasterData\"><Gauge name=\"G\"/></Band>"_s
        << u"不认识的对象类型：Gauge"_s;
    QTest::newRow("duplicate names ignoring case")
        << u"inline:<Band name=\"B\"><Memo name=\"Name\"/><Memo name=\"NAME\"/></Band>"_s << u"名称重复：NAME"_s;
    QTest::newRow("value that does not convert")
        << u"inline:<Band name=\"B\" height=\"abc\"/>"_s << u"属性值不正确：Band height=\"abc\""_s;
    // For these rows only the offending attribute name has to appear in the error.
    QTest::newRow("unknown band type") << u"inline:<Band name=\"B\" bandType=\"Overlay\"/>"_s << u"bandType"_s;
    QTest::newRow("unknown flag among known ones")
        << u"inline:<Band name=\"B\"><Memo name=\"M\" frame=\"FrameLeft|FrameMiddle\"/></Band>"_s << u"frame"_s;
    QTest::newRow("boolean that is not one") << u"inline:<Band name=\"B\" stretch=\"yes\"/>"_s << u"stretch"_s;
}

// A valid template is loaded first, so the checks after the failed load show that the previous
// template was dropped, not kept.
void TestReportEngine::loadFailures()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // mid(7) removes the 7-character "inline:" prefix and leaves the body for writeTemplate.
    const QString path = fixture.startsWith(u"inline:"_s) ? writeTemplate(dir, u"t.rmf"_s, fixture.mid(7))
                                                          : TestUtil::fixture(u"report/"_s + fixture);
    Fixture f;
    QVERIFY(f.report.LoadFromFile(TestUtil::fixture(u"report/list.rmf"_s)));
    QString error;
    QVERIFY(!f.report.LoadFromFile(path, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // The failed load leaves an empty report, not the previous template.
    QVERIFY(f.report.reportTemplate()->bands().isEmpty());
    QVERIFY(f.report.fileName().isEmpty());
    QVERIFY(!f.report.FindObject(u"Memo_Title"_s));
}

void TestReportEngine::handWrittenSpellingsLoad_data()
{
    QTest::addColumn<QString>("document"); // the whole file

    const QString body = u"<Page paperName=\"A5\"/><Band name=\"B\" bandType=\"MasterData\" dataSource=\"DataSet1\">"
                         u"<Memo name=\"M\" text='[DataSet1.\"Name\"]' hAlign=\"AlignRight\" "
                         u"frame=\"FrameLeft|FrameTop\" fontBold=\"true\"/></Band>"_s;
    QTest::newRow("as the designer writes it") << u"<KorvaneReport version=\"1\">%1</KorvaneReport>"_s.arg(body);
    QTest::newRow("without a version") << u"<KorvaneReport>%1</KorvaneReport>"_s.arg(body);
    // Besides changed case, this row writes the field as dataset1.name without quotes, and it
    // still resolves to the Name field.
    QTest::newRow("letter case of elements, attributes and values")
        << u"<korvanereport version=\"1\"><page papername=\"A5\"/><band Name=\"B\" BANDTYPE=\"masterdata\" "
           u"DataSource=\"dataset1\"><memo NAME=\"M\" Text='[dataset1.name]' halign=\"alignright\" "
           u"Frame=\"frameleft | FRAMETOP\" FontBold=\"True\"/></band></korvanereport>"_s;
}

void TestReportEngine::handWrittenSpellingsLoad()
{
    // Report authors write templates by hand: names and keywords in any letter case mean the same.
    QFETCH(QString, document);
    QTemporaryDir dir;
    QFile file(dir.filePath(u"t.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(document.toUtf8());
    file.close();
    Fixture f;
    // Two rows in DataSet1, so the master band prints memo M twice.
    QVERIFY(ReportTestData::fill(f.cds[0], {u"Name"_s}, {{u"甲"_s}, {u"乙"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(file.fileName(), &error), qPrintable(error));
    QCOMPARE(f.report.reportTemplate()->paperName(), u"A5"_s);
    const Report::MemoItem* memo = f.report.FindMemo(u"M"_s);
    QVERIFY(memo);
    QCOMPARE(memo->hAlign(), Report::MemoItem::AlignRight);
    QCOMPARE(memo->frame(), Report::MemoItem::FrameLeft | Report::MemoItem::FrameTop);
    QVERIFY(memo->fontBold());
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(f.report.preparedReport(), u"M"_s), QStringList({u"甲"_s, u"乙"_s}));
}

void TestReportEngine::templateInTheWindowsCodePage_data()
{
    QTest::addColumn<QString>("declaration");

    QTest::newRow("declared as UTF-8") << u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s;
    QTest::newRow("declared as GBK") << u"<?xml version='1.0' encoding='GBK'?>"_s;
    QTest::newRow("no declaration") << QString();
}

// The whole document, XML declaration included, is stored in GBK. The isUtf8 check proves the
// bytes really are not valid UTF-8, so the load has to detect the code page. In the "declared as
// UTF-8" row the declaration does not match the bytes, and the load must still succeed.
void TestReportEngine::templateInTheWindowsCodePage()
{
    // Saved by a Windows text editor in the Chinese code page: the Chinese texts must survive.
    QFETCH(QString, declaration);
    const QString document = declaration
        + u"<KorvaneReport version=\"1\"><Band name=\"标题栏\" bandType=\"ReportTitle\">"
          u"<Memo name=\"M\" width=\"100\" text='发货单：[DataSet1.\"品名\"]'/></Band></KorvaneReport>"_s;
    const QByteArray bytes = Text::toGbk(document);
    QVERIFY(!Text::isUtf8(bytes));
    QTemporaryDir dir;
    QFile file(dir.filePath(u"t.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0], {u"品名"_s}, {{u"纸箱"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(file.fileName(), &error), qPrintable(error));
    // Finding the band by its Chinese name shows that element names were decoded correctly too,
    // not only the memo text.
    QVERIFY(f.report.FindObject(u"标题栏"_s));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(ReportTestData::texts(f.report.preparedReport(), u"M"_s), QStringList {u"发货单：纸箱"_s});
}

// Builds a template in code with every kind of item and a wide range of property values, including
// newlines, quotes, markup characters and a tab in the memo text, and a PNG encoded in memory.
void TestReportEngine::roundTripKeepsEveryProperty()
{
    QImage png(24, 12, QImage::Format_RGB32);
    png.fill(Qt::green);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");

    Report::ReportTemplate original;
    original.setPaperName(u"A5"_s);
    original.setPaperWidth(148);
    original.setPaperHeight(210);
    original.setOrientation(Report::ReportTemplate::Landscape);
    original.setLeftMargin(7.5);
    original.setPrinterName(u"仓库打印机"_s);
    auto* band = new Report::Band(Report::Band::DetailData);
    band->setName(u"Lines"_s);
    band->setMasterFields(u"OrderNo=Order;Line"_s);
    band->setStretch(true);
    original.addBand(band);
    auto* memo = new Report::MemoItem;
    memo->setName(u"Memo1"_s);
    memo->setText(u"第一行\n\"引号\" <&> 'x'\t[DataSet1.\"名称\"]"_s);
    memo->setFrame(Report::MemoItem::FrameLeft | Report::MemoItem::FrameBottom);
    memo->setHAlign(Report::MemoItem::AlignRight);
    memo->setFillColor(QColor(10, 20, 30, 40));
    memo->setFontSize(10.5);
    band->addItem(memo);
    auto* line = new Report::LineItem;
    line->setName(u"Line1"_s);
    line->setLineStyle(Qt::DashLine);
    band->addItem(line);
    auto* rect = new Report::RectItem;
    rect->setName(u"Rect1"_s);
    rect->setFillColor(Qt::yellow);
    band->addItem(rect);
    auto* picture = new Report::PictureItem;
    picture->setName(u"Pic1"_s);
    picture->setImageData(pngBytes);
    band->addItem(picture);

    const QByteArray written = Report::TemplateSerializer::write(original);
    Report::ReportTemplate loaded;
    QString error;
    QVERIFY2(Report::TemplateSerializer::read(written, loaded, &error), qPrintable(error));
    // Writing the loaded template again must give the same bytes, so nothing is lost or reordered
    // in the round trip.
    QCOMPARE(Report::TemplateSerializer::write(loaded), written);
    // The lookup spells the name "memo1" in lower case, which also checks that findObject ignores
    // letter case.
    auto* loadedMemo = qobject_cast<Report::MemoItem*>(loaded.findObject(u"memo1"_s));
    QVERIFY(loadedMemo);
    QCOMPARE(loadedMemo->text(), memo->text());
    QCOMPARE(loadedMemo->fillColor(), QColor(10, 20, 30, 40));
    QCOMPARE(loadedMemo->frame(), memo->frame());
    QCOMPARE(qobject_cast<Report::PictureItem*>(loaded.findObject(u"Pic1"_s))->imageData(), pngBytes);
    // The paper is 148 × 210 in portrait; Landscape swaps the sides, so the page size is 210 ×
    // 148.
    QCOMPARE(loaded.pageSize(), QSizeF(210, 148));
    QCOMPARE(loaded.bands().first()->masterFields(), u"OrderNo=Order;Line"_s);

    // Saved through the report and loaded again, the embedded picture prints.
    QTemporaryDir dir;
    Fixture f;
    // The PNG goes into the template as base64 in the imageData attribute; the prepared picture
    // keeps the image's own 24 × 12 pixel size.
    QVERIFY(f.report.LoadFromFile(writeTemplate(dir,
                                      u"pic.rmf"_s,
                                      u"<Band name=\"T\" bandType=\"ReportTitle\" height=\"20\"><Picture "
                                      u"name=\"P\" width=\"20\" height=\"10\" imageData=\""_s
                                          + QString::fromLatin1(pngBytes.toBase64()) + u"\"/></Band>"_s),
        &error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const auto objects = f.report.preparedReport().pages().first().objects;
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first().image.size(), QSize(24, 12));
}

// Loads the empty template that ships next to the program; a template that uses no data source
// prepares even though no table was filled.
void TestReportEngine::deliveredEmptyTemplatePrintsOneBlankPage()
{
    const QString path = TestUtil::binDir() + u"/Report/模版/[空报表].rmf"_s;
    QVERIFY2(QFile::exists(path), qPrintable(path));
    Fixture f; // no data at all: the empty template uses none
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QCOMPARE(f.report.printerName(), TRMReport::defaultPrinterName());
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(f.report.preparedReport().pageCount(), 1);
    QVERIFY(f.report.preparedReport().pages().first().objects.isEmpty());
    // An empty template gives one A4 page of 210 × 297 mm.
    QCOMPARE(f.report.preparedReport().pages().first().size, QSizeF(210, 297));
    QTemporaryDir dir;
    QVERIFY2(f.report.exportToPdf(dir.filePath(u"empty.pdf"_s), &error), qPrintable(error));
    // Output from ReportTestData::pdfText that starts with "pdftotext:" is taken as a failed
    // extraction, which means the exported PDF could not be read.
    QVERIFY(!ReportTestData::pdfText(dir.filePath(u"empty.pdf"_s)).startsWith(u"pdftotext:"_s));
}

// --- prepare ---------------------------------------------------------------------------------

void TestReportEngine::prepareFailures_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");

    // %1 is replaced with each row's memo text, inside a master band bound to DataSet1.
    const QString band =
        u"inline:<Band name=\"B\" bandType=\"MasterData\" dataSource=\"DataSet1\"><Memo name=\"M\" text='%1'/></Band>"_s;
    QTest::newRow("unknown data source") << u"unknownsource.rmf"_s << u"未知的数据源：DataSet11"_s;
    // This message comes from the data set rather than the report engine, which is why it is in
    // English.
    QTest::newRow("data source without data")
        << u"missingdata.rmf"_s << u"DataSet3: Missing data provider or data packet."_s;
    QTest::newRow("unknown field") << band.arg(u"[DataSet1.\"Nope\"]"_s) << u"数据源 DataSet1 没有字段：Nope"_s;
    QTest::newRow("unknown variable") << band.arg(u"第[Pagee]页"_s) << u"对象 M：未知的变量：Pagee"_s;
    QTest::newRow("unknown function") << band.arg(u"[Total(DataSet1.\"Qty\")]"_s) << u"未知的函数：Total"_s;
    QTest::newRow("unclosed bracket") << band.arg(u"[DataSet1.\"Name\""_s) << u"缺少“]”"_s;
    QTest::newRow("bad expression") << band.arg(u"[DataSet1.\"Qty\" *]"_s) << u"表达式错误"_s;
    QTest::newRow("detail before any master")
        << u"inline:<Band name=\"D\" bandType=\"DetailData\" dataSource=\"DataSet1\"/>"_s << u"找不到主数据栏"_s;
    QTest::newRow("unknown master field")
        << u"inline:<Band name=\"M\" bandType=\"MasterData\"/><Band name=\"D\" bandType=\"DetailData\" "
           u"dataSource=\"DataSet1\" masterFields=\"Id\"/>"_s
        << u"数据源 DataSet1 没有字段：Id"_s;
    QTest::newRow("group footer without header")
        << u"inline:<Band name=\"M\" bandType=\"MasterData\"/><Band name=\"F\" bandType=\"GroupFooter\"/>"_s
        << u"组尾 F 没有对应的组头"_s;
}

// DataSet1 is filled with Name and Qty only; each template must load but fail to prepare. After
// the failure no prepared pages remain, and printing them is refused.
void TestReportEngine::prepareFailures()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = fixture.startsWith(u"inline:"_s) ? writeTemplate(dir, u"t.rmf"_s, fixture.mid(7))
                                                          : TestUtil::fixture(u"report/"_s + fixture);
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0], {u"Name"_s, u"Qty:n"_s}, {{u"a"_s, u"1"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QVERIFY(!f.report.PrepareReport(&error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(f.report.preparedReport().isEmpty());
    QVERIFY(!f.report.PrintPreparedReport(&error));
}

// cds[2] is DataSet3; the template never opens it, so it stays inactive.
void TestReportEngine::unusedSourceWithoutDataPrints()
{
    // DataSet3 holds no packet; a template that does not use it prepares and its rows come from DataSet1.
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(2, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(texts(f.report.preparedReport(), u"Name"_s), QStringList({u"商品1"_s, u"商品2"_s}));
    QVERIFY(!f.cds[2].active());
}

// The spy counts pagePrepared signals, one per finished page.
void TestReportEngine::listWithHeadersFootersAndPageNumbers()
{
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(100, &error), qPrintable(error));
    QSignalSpy pagesDone(&f.report, &TRMReport::pagePrepared);
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const Report::PreparedReport& prepared = f.report.preparedReport();

    // 12 mm page header + 8 mm column header leave 249 mm above the 8 mm footer: 35 rows of 7 mm a page.
    QCOMPARE(prepared.pageCount(), 3);
    QCOMPARE(pagesDone.count(), 3);
    QCOMPARE(texts(prepared, u"PageNo"_s), QStringList({u"第1页 共3页"_s, u"第2页 共3页"_s, u"第3页 共3页"_s}));
    QStringList expectedNumbers;
    for (int i = 1; i <= 100; ++i) {
        expectedNumbers.append(QString::number(i));
    }
    QCOMPARE(texts(prepared, u"No"_s), expectedNumbers);
    QCOMPARE(texts(prepared.pages()[1], u"Name"_s).first(), u"商品36"_s);
    QCOMPARE(texts(prepared.pages()[2], u"Name"_s).size(), 30);
    // Row 1's price 1.5 is printed with two decimals.
    QCOMPARE(texts(prepared.pages()[0], u"Price"_s).first(), u"1.50"_s);

    for (const Report::PreparedPage& page : prepared.pages()) {
        QCOMPARE(page.size, QSizeF(210, 297));
        QCOMPARE(texts(page, u"Memo_Title"_s), QStringList {u"商品清单"_s});
        QCOMPARE(ReportTestData::objects(page, u"Memo_Title"_s).first()->rect.top(), 10.0);
        QCOMPARE(ReportTestData::objects(page, u"HeadName"_s).size(), 1);
        QCOMPARE(ReportTestData::objects(page, u"HeadName"_s).first()->rect.top(), 22.0);
        const auto rows = ReportTestData::objects(page, u"No"_s);
        // Rows start at 30 mm: the 10 mm top margin, then the 12 mm page header, then the 8 mm
        // column header.
        QCOMPARE(rows.first()->rect.top(), 30.0);
        for (qsizetype i = 1; i < rows.size(); ++i) {
            QVERIFY(qAbs(rows[i]->rect.top() - rows[i - 1]->rect.top() - 7) < Eps);
        }
        // The page footer sits at 279 mm, so its bottom is at 287 mm, the page height 297 minus
        // the 10 mm bottom margin.
        QCOMPARE(ReportTestData::objects(page, u"PageNo"_s).first()->rect.top(), 279.0);
        for (const Report::PreparedObject& object : page.objects) {
            QVERIFY2(object.rect.bottom() <= 287 + Eps && object.rect.left() >= 10 - Eps, qPrintable(object.name));
            if (object.name != u"PageNo"_s) {
                QVERIFY2(object.rect.bottom() <= 279 + Eps, qPrintable(object.name));
            }
        }
    }
    // The quantity total is 1 + … + 100 = 5050, and the average price is 1.5 × 50.5 = 75.75.
    QCOMPARE(texts(prepared, u"Total"_s), QStringList {u"合计数量：5050  平均单价：75.75"_s});
    // The summary follows directly after the 30th row on page 3: 30 + 30 × 7 = 240 mm.
    QCOMPARE(ReportTestData::objects(prepared.pages()[2], u"Total"_s).first()->rect.top(), 30.0 + 30 * 7);
}

// The handler cancels while page index 1, the second page, is reported; the run stops before page
// 3 is laid out, fails with the cancel message and leaves no pages.
void TestReportEngine::cancelStopsAtTheNextPage()
{
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(100, &error), qPrintable(error));
    QList<int> pages;
    connect(&f.report, &TRMReport::pagePrepared, this, [&](int page) {
        pages.append(page);
        if (page == 1) {
            f.report.cancelPrepare();
        }
    });
    QVERIFY(!f.report.PrepareReport(&error));
    QCOMPARE(error, u"报表准备已取消"_s);
    QCOMPARE(pages, QList<int>({0, 1}));
    QVERIFY(f.report.preparedReport().isEmpty());
    // The next prepare runs to the end.
    disconnect(&f.report, &TRMReport::pagePrepared, this, nullptr);
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(f.report.preparedReport().pageCount(), 3);
}

// The detail rows in cds[1] are not sorted by order number, and both cursors are moved away from
// the first record before the prepare.
void TestReportEngine::masterDetailLeavesCursorsAlone()
{
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0],
        {u"OrderNo"_s, u"Customer"_s},
        {{u"A001"_s, u"张三"_s}, {u"A002"_s, u"李四"_s}, {u"A003"_s, u"王五"_s}}));
    QVERIFY(ReportTestData::fill(f.cds[1],
        {u"OrderNo"_s, u"Item"_s, u"Amount:n"_s},
        {{u"A002"_s, u"x"_s, u"7"_s},
            {u"A001"_s, u"a"_s, u"10"_s},
            {u"A001"_s, u"b"_s, u"20.5"_s},
            {u"A002"_s, u"y"_s, u"5"_s}}));
    QVERIFY(f.cds[0].setRecNo(2));
    QVERIFY(f.cds[1].setRecNo(3));
    QString error;
    QVERIFY2(f.report.LoadFromFile(TestUtil::fixture(u"report/masterdetail.rmf"_s), &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    // After the prepare both cursors are back on the records they were on before it.
    QCOMPARE(f.cds[0].recNo(), 2);
    QCOMPARE(f.cds[1].recNo(), 3);

    const Report::PreparedPage& page = f.report.preparedReport().pages().first();
    QStringList sequence;
    double lastTop = -1;
    for (const Report::PreparedObject& object : page.objects) {
        if (object.name == u"OrderHead"_s || object.name == u"Item"_s || object.name == u"LineNo"_s
            || object.name == u"Amount"_s) {
            sequence.append(object.text());
            QVERIFY(object.rect.top() >= lastTop - Eps); // printed top to bottom
            lastTop = object.rect.top();
        }
    }
    // Detail rows follow the master's order, not their own: A002's line x comes first in the data
    // but prints under A002. A003 has no details, so its head shows 0 and 0 lines. The grand total
    // is 10 + 20.5 + 7 + 5 = 42.5.
    QCOMPARE(sequence,
        QStringList({u"订单 A001 张三 金额 30.5 共2行"_s,
            u"1"_s,
            u"a"_s,
            u"10.00"_s,
            u"2"_s,
            u"b"_s,
            u"20.50"_s,
            u"订单 A002 李四 金额 12 共2行"_s,
            u"1"_s,
            u"x"_s,
            u"7.00"_s,
            u"2"_s,
            u"y"_s,
            u"5.00"_s,
            u"订单 A003 王五 金额 0 共0行"_s}));
    QCOMPARE(texts(page, u"GrandTotal"_s), QStringList {u"总金额 42.5"_s});
}

// With the 5-row list on record 4, only 商品4 prints, and the summary covers that one row: quantity
// 4 and price 4 × 1.5 = 6.00.
void TestReportEngine::currentRecordOnly()
{
    // The report manager prints once per record: a band limited to the current record prints that one only.
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(5, &error), qPrintable(error));
    f.report.reportTemplate()->findBand(u"MasterData1"_s)->setRecordRange(Report::Band::CurrentRecord);
    QVERIFY(f.cds[0].setRecNo(4));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(texts(f.report.preparedReport(), u"Name"_s), QStringList {u"商品4"_s});
    QCOMPARE(texts(f.report.preparedReport(), u"Total"_s), QStringList {u"合计数量：4  平均单价：6.00"_s});
    // The cursor is left on record 4.
    QCOMPARE(f.cds[0].recNo(), 4);
}

void TestReportEngine::groupsWithSums()
{
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0],
        {u"Category"_s, u"Name"_s, u"Amount:n"_s},
        {{u"水果"_s, u"苹果"_s, u"3"_s},
            {u"水果"_s, u"梨"_s, u"4"_s},
            {u"蔬菜"_s, u"白菜"_s, u"2"_s},
            {u"水果"_s, u"桃"_s, u"1"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(TestUtil::fixture(u"report/groups.rmf"_s), &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const QStringList sequence = ReportTestData::allTexts(f.report.preparedReport().pages().first());
    // Groups are runs of equal values in data order.
    QCOMPARE(sequence,
        QStringList({u"类别：水果（2条）"_s,
            u"苹果"_s,
            u"3"_s,
            u"梨"_s,
            u"4"_s,
            u"小计：7 最大：4 最小：3"_s,
            u"类别：蔬菜（1条）"_s,
            u"白菜"_s,
            u"2"_s,
            u"小计：2 最大：2 最小：2"_s,
            u"类别：水果（1条）"_s,
            u"桃"_s,
            u"1"_s,
            u"小计：1 最大：1 最小：1"_s,
            u"总计：10"_s}));
}

void TestReportEngine::nestedGroupsInTemplateOrder()
{
    // The outer header names its data band, the inner one does not: template order decides the nesting.
    QTemporaryDir dir;
    const QString path = writeTemplate(dir, u"nested.rmf"_s, uR"(
  <Band name="Outer" bandType="GroupHeader" dataBand="Rows" groupExpression='DataSet1."A"'>
    <Memo name="H" text='[DataSet1."A"]'/></Band>
  <Band name="Inner" bandType="GroupHeader" groupExpression='DataSet1."A" + DataSet1."B"'>
    <Memo name="H2" text='[DataSet1."B"]'/></Band>
  <Band name="Rows" bandType="MasterData"><Memo name="R" text='[DataSet1."N"]'/></Band>
  <Band name="InnerEnd" bandType="GroupFooter"><Memo name="F2" text='[Sum(DataSet1."N")]'/></Band>
  <Band name="OuterEnd" bandType="GroupFooter"><Memo name="F" text='=[Sum(DataSet1."N")]'/></Band>)"_s);
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0],
        {u"A"_s, u"B"_s, u"N:n"_s},
        {{u"A"_s, u"x"_s, u"1"_s}, {u"A"_s, u"x"_s, u"2"_s}, {u"A"_s, u"y"_s, u"3"_s}, {u"B"_s, u"y"_s, u"4"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const QStringList sequence = ReportTestData::allTexts(f.report.preparedReport().pages().first());
    // Rows A/x/1 and A/x/2 make the inner group x with sum 3; A/y/3 opens inner group y with sum 3
    // and closes outer group A with sum 6, printed after the literal "="; B/y/4 opens a new outer
    // and a new inner group. Each footer closes only the header that matches it in template order.
    QCOMPARE(sequence,
        QStringList({u"A"_s,
            u"x"_s,
            u"1"_s,
            u"2"_s,
            u"3"_s,
            u"y"_s,
            u"3"_s,
            u"3"_s,
            u"=6"_s,
            u"B"_s,
            u"y"_s,
            u"4"_s,
            u"4"_s,
            u"=4"_s}));
}

// Row one is 120 short lines, row two a 780-character paragraph with no spaces (13 characters ×
// 60), and row three is the word END. Both long rows must be split across pages.
void TestReportEngine::longMemoStretchesAndSplits()
{
    QStringList lines;
    for (int i = 1; i <= 120; ++i) {
        lines.append(u"第%1行"_s.arg(i));
    }
    const QString paragraph = QString(u"长段落没有空格可以折行汉字"_s).repeated(60);
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0], {u"Body"_s}, {{lines.join(u'\n')}, {paragraph}, {u"END"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(TestUtil::fixture(u"report/longmemo.rmf"_s), &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const Report::PreparedReport& prepared = f.report.preparedReport();
    QVERIFY2(prepared.pageCount() >= 3, qPrintable(QString::number(prepared.pageCount())));

    // Nothing is lost or repeated at the page breaks, and no part runs into the footer (A5: footer at 194 mm).
    QString all;
    for (const Report::PreparedPage& page : prepared.pages()) {
        for (const Report::PreparedObject* object : ReportTestData::objects(page, u"BodyText"_s)) {
            QVERIFY2(object->rect.bottom() <= 194 + Eps, qPrintable(QString::number(object->rect.bottom())));
            QVERIFY(object->rect.top() >= 10 - Eps);
            all += object->lines.join(QString());
        }
    }
    // Each part's lines are joined without separators, and so are the source lines, so the check
    // covers the characters themselves: a split at a page break may neither drop nor repeat any.
    QCOMPARE(all, lines.join(QString()) + paragraph + u"END"_s);
    QCOMPARE(texts(prepared.pages().first(), u"BodyText"_s).first().section(u'\n', 0, 0), u"第1行"_s);
    QCOMPARE(ReportTestData::objects(prepared.pages().first(), u"BodyText"_s).first()->rect.top(), 20.0);
    // The first page's part fills the page down to the footer.
    QVERIFY(ReportTestData::objects(prepared.pages().first(), u"BodyText"_s).first()->rect.bottom() > 190);
    const QString lastFooter = texts(prepared.pages().last(), u"FooterPage"_s).first();
    // The last footer reads n/n, so the total page count is known while the last page is printed.
    QCOMPARE(lastFooter, u"%1/%1"_s.arg(prepared.pageCount()));
    QCOMPARE(texts(prepared.pages().last(), u"BodyText"_s).last(), u"END"_s);
}

void TestReportEngine::pageBreaksRepeatsAndPageSums()
{
    QTemporaryDir dir;
    // The page is A5, 148 × 210, with 10 mm margins on every side. The group header both repeats
    // on every page and starts a new page for each group.
    const QString path = writeTemplate(dir, u"breaks.rmf"_s, uR"(
  <Page paperWidth="148" paperHeight="210" leftMargin="10" topMargin="10" rightMargin="10" bottomMargin="10"/>
  <Band name="ColHead" bandType="ColumnHeader" height="6"><Memo name="ColHeadText" text="列头"/></Band>
  <Band name="GroupHead" bandType="GroupHeader" height="8" groupExpression='[DataSet1."Category"]'
        printOnEveryPage="true" startNewPage="true"><Memo name="GroupText" text='类别 [DataSet1."Category"]'/></Band>
  <Band name="Rows" bandType="MasterData" height="10"><Memo name="RowText" text='[DataSet1."Name"]'/></Band>
  <Band name="GroupFoot" bandType="GroupFooter" height="8"><Memo name="GroupSum" text='[Sum(DataSet1."Qty")]'/></Band>
  <Band name="ColFoot" bandType="ColumnFooter" height="6"><Memo name="ColFootText" width="60" text='本页 [Count()] 行'/></Band>
  <Band name="PageFoot" bandType="PageFooter" height="6"><Memo name="PageSum" width="60" text='本页数量 [Sum(DataSet1."Qty")]'/></Band>)"_s);
    QList<QStringList> rows;
    for (int i = 1; i <= 20; ++i) {
        rows.append({u"A"_s, u"a%1"_s.arg(i), u"1"_s});
    }
    for (int i = 1; i <= 3; ++i) {
        rows.append({u"B"_s, u"b%1"_s.arg(i), u"2"_s});
    }
    Fixture f;
    QVERIFY(ReportTestData::fill(f.cds[0], {u"Category"_s, u"Name"_s, u"Qty:n"_s}, rows));
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const Report::PreparedReport& prepared = f.report.preparedReport();

    // Page 1 holds 16 rows of A down to the column footer (194 - 6 mm); group B starts a new page.
    QCOMPARE(prepared.pageCount(), 3);
    QCOMPARE(texts(prepared, u"ColHeadText"_s), QStringList {u"列头"_s}); // not repeated: printOnEveryPage is off
    QCOMPARE(texts(prepared.pages()[0], u"GroupText"_s), QStringList {u"类别 A"_s});
    QCOMPARE(ReportTestData::objects(prepared.pages()[0], u"GroupText"_s).first()->rect.top(), 16.0);
    QCOMPARE(texts(prepared.pages()[1], u"GroupText"_s), QStringList {u"类别 A"_s}); // repeated on page 2
    QCOMPARE(ReportTestData::objects(prepared.pages()[1], u"GroupText"_s).first()->rect.top(), 10.0);
    // Page 2 carries rows a17 to a20, the last four of group A, under the repeated group header,
    // which starts at the top margin because the column header is not repeated.
    QCOMPARE(texts(prepared.pages()[1], u"RowText"_s).first(), u"a17"_s);
    QCOMPARE(texts(prepared.pages()[2], u"GroupText"_s), QStringList {u"类别 B"_s});
    QCOMPARE(texts(prepared, u"GroupSum"_s), QStringList({u"20"_s, u"6"_s}));
    QCOMPARE(texts(prepared, u"ColFootText"_s), QStringList({u"本页 16 行"_s, u"本页 4 行"_s, u"本页 3 行"_s}));
    QCOMPARE(ReportTestData::objects(prepared.pages()[0], u"ColFootText"_s).first()->rect.top(), 184.0);
    // Page sums reset on each page: 16 × 1, then 4 × 1, then 3 rows × 2 = 6.
    QCOMPARE(texts(prepared, u"PageSum"_s), QStringList({u"本页数量 16"_s, u"本页数量 4"_s, u"本页数量 6"_s}));
}

void TestReportEngine::bandTallerThanAPage()
{
    // A picture taller than the page cannot split: it gets a page of its own (cut by the paper), and the
    // layout goes on instead of looping.
    QTemporaryDir dir;
    const QString path = writeTemplate(dir, u"tall.rmf"_s, uR"(
  <Band name="Rows" bandType="MasterData" height="300"><Picture name="Huge" width="100" height="300"/></Band>
  <Band name="After" bandType="ReportSummary" height="10"><Memo name="Done" width="50" text="结束"/></Band>)"_s);
    Fixture f;
    // Two rows, each printing a 300 mm band, so each gets a page of its own and the summary goes
    // on a third page.
    QVERIFY(ReportTestData::fill(f.cds[0], {u"Name"_s}, {{u"a"_s}, {u"b"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const Report::PreparedReport& prepared = f.report.preparedReport();
    QCOMPARE(prepared.pageCount(), 3);
    QCOMPARE(ReportTestData::objects(prepared.pages()[0], u"Huge"_s).size(), 1);
    QCOMPARE(ReportTestData::objects(prepared.pages()[1], u"Huge"_s).size(), 1);
    QCOMPARE(ReportTestData::objects(prepared.pages()[1], u"Huge"_s).first()->rect.top(), 10.0);
    QCOMPARE(texts(prepared.pages()[2], u"Done"_s), QStringList {u"结束"_s});
}

// The template is copied into the temporary folder next to the images, so relative names such as
// logo.png and photo2.png resolve against the template's folder.
void TestReportEngine::picturesFromFileAndField()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(TestUtil::fixture(u"report/pictures.rmf"_s), dir.filePath(u"pictures.rmf"_s)));
    QImage logo(80, 40, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QVERIFY(logo.save(dir.filePath(u"logo.png"_s)));
    QImage photo(60, 60, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    QVERIFY(photo.save(dir.filePath(u"photo1.jpg"_s), "JPEG"));
    QVERIFY(QImage(30, 20, QImage::Format_RGB32).save(dir.filePath(u"photo2.png"_s)));

    QFile png(dir.filePath(u"photo2.png"_s));
    QVERIFY(png.open(QIODevice::ReadOnly));
    const QString base64 = QString::fromLatin1(png.readAll().toBase64());
    Fixture f;
    // One Photo value per row: an absolute path, a relative path, an empty value, a data URL, bare
    // base64 and a file that does not exist. The empty value and the missing file give a null
    // image without failing the prepare.
    QVERIFY(ReportTestData::fill(f.cds[0],
        {u"Photo"_s, u"Caption"_s},
        {{dir.filePath(u"photo1.jpg"_s), u"绝对路径JPEG"_s},
            {u"photo2.png"_s, u"相对路径PNG"_s},
            {QString(), u"没有图片"_s},
            {u"data:image/png;base64,"_s + base64, u"网页图片"_s},
            {base64, u"Base64"_s},
            {u"not-a-file.png"_s, u"文件不存在"_s}}));
    QString error;
    QVERIFY2(f.report.LoadFromFile(dir.filePath(u"pictures.rmf"_s), &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const Report::PreparedPage& page = f.report.preparedReport().pages().first();
    const auto logos = ReportTestData::objects(page, u"Logo"_s);
    QCOMPARE(logos.size(), 1);
    QCOMPARE(logos.first()->image.size(), QSize(80, 40));
    QCOMPARE(logos.first()->image.pixelColor(5, 5), QColor(Qt::red));
    const auto photos = ReportTestData::objects(page, u"Photo"_s);
    QCOMPARE(photos.size(), 6);
    // Each image keeps its own pixel size, while the rectangle comes from the template.
    QCOMPARE(photos[0]->image.size(), QSize(60, 60));
    QCOMPARE(photos[1]->image.size(), QSize(30, 20));
    QVERIFY(photos[2]->image.isNull());
    QCOMPARE(photos[3]->image.size(), QSize(30, 20));
    QCOMPARE(photos[4]->image.size(), QSize(30, 20));
    QVERIFY(photos[5]->image.isNull());
    QCOMPARE(photos[1]->rect, QRectF(10, 10 + 22 + 32, 30, 30));
    QVERIFY2(f.report.exportToPdf(dir.filePath(u"pictures.pdf"_s), &error), qPrintable(error));
    QVERIFY(ReportTestData::pdfText(dir.filePath(u"pictures.pdf"_s)).contains(u"相对路径PNG"_s));
}

// Object lookup ignores letter case and also finds bands, while FindMemo returns only memos.
void TestReportEngine::memoTextByName()
{
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(40, &error), qPrintable(error));
    QVERIFY(f.report.FindObject(u"printnumber"_s));
    QVERIFY(!f.report.FindObject(u"NoSuchObject"_s));
    QVERIFY(f.report.FindObject(u"MasterData1"_s)); // a band is an object too...
    QVERIFY(!f.report.FindMemo(u"MasterData1"_s)); // ...but not a memo
    QCOMPARE(f.report.FindMemo(u"PrintNumber"_s)->text(), u"1"_s);
    // Changing the memo text before the prepare changes the output; 40 rows fill two pages, and
    // the memo prints once on each.
    f.report.FindMemo(u"PrintNumber"_s)->setText(u"3"_s);
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(texts(f.report.preparedReport(), u"PrintNumber"_s), QStringList({u"3"_s, u"3"_s}));
}

// --- output ----------------------------------------------------------------------------------

void TestReportEngine::pdfKeepsChineseText()
{
    Fixture f;
    QString error;
    QVERIFY2(f.loadList(50, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"list.pdf"_s);
    QVERIFY2(f.report.exportToPdf(pdf, &error), qPrintable(error));
    const QString text = ReportTestData::pdfText(pdf);
    // 50 rows give 35 + 15 rows, so 商品37 is on page 2; the total quantity is 1 + … + 50 = 1275,
    // and 75.00 is row 50's price.
    for (const QString& expected : {u"商品清单"_s, u"商品37"_s, u"第2页 共2页"_s, u"合计数量：1275"_s, u"75.00"_s}) {
        QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text.left(2000)));
    }
    // The text extracted from the PDF has one form feed per page.
    QCOMPARE(text.count(u'\f'), 2); // one form feed per page

    // Exporting into a folder that does not exist fails and sets an error.
    QVERIFY(!f.report.exportToPdf(dir.filePath(u"no/such/folder/x.pdf"_s), &error));
    QVERIFY(!error.isEmpty());
}

void TestReportEngine::newItemKindNeedsNoEngineChange()
{
    // Registers the kind under its name before the load, so the template's Stamp element can be
    // built; its attributes are set through StampItem's Q_PROPERTY declarations.
    Report::ItemFactory::registerKind(u"Stamp"_s, u"印章"_s, [] { return new StampItem; });
    QTemporaryDir dir;
    const QString path = writeTemplate(dir,
        u"stamp.rmf"_s,
        u"<Band name=\"T\" bandType=\"ReportTitle\" height=\"40\">"
        u"<Stamp name=\"Seal\" left=\"20\" top=\"5\" width=\"40\" height=\"30\" "
        u"text=\"已签收\" angle=\"-20\"/></Band>"_s);
    Fixture f;
    QString error;
    QVERIFY2(f.report.LoadFromFile(path, &error), qPrintable(error));
    QCOMPARE(f.report.FindObject(u"Seal"_s)->property("angle").toDouble(), -20.0);
    // Saving and loading again shows the custom properties are written and read back, not only
    // taken from the hand-written XML.
    QVERIFY2(f.report.SaveToFile(dir.filePath(u"again.rmf"_s), &error), qPrintable(error));
    QVERIFY2(f.report.LoadFromFile(dir.filePath(u"again.rmf"_s), &error), qPrintable(error));
    QCOMPARE(f.report.FindObject(u"Seal"_s)->property("text").toString(), u"已签收"_s);
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const auto& objects = f.report.preparedReport().pages().first().objects;
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first().kind, Report::PreparedObject::Drawing);
    // The item sits at 20, 5 in the title band, which starts at the page's 10 mm margins: 20 + 10
    // = 30 and 5 + 10 = 15.
    QCOMPARE(objects.first().rect, QRectF(30, 15, 40, 30));

    // It survives a prepared-report file and prints as text.
    QVERIFY2(f.report.preparedReport().saveToFile(dir.filePath(u"stamp.rmp"_s), &error), qPrintable(error));
    // The prepared report is saved and then loaded back into itself, so the drawing checked next
    // comes from the file.
    QVERIFY2(f.report.preparedReport().loadFromFile(dir.filePath(u"stamp.rmp"_s), &error), qPrintable(error));
    QVERIFY(f.report.preparedReport().pages().first().objects.first().drawing.size() > 0);
    QVERIFY2(f.report.exportToPdf(dir.filePath(u"stamp.pdf"_s), &error), qPrintable(error));
    // Rotated, the glyphs come back one by one.
    const QString text = ReportTestData::pdfText(dir.filePath(u"stamp.pdf"_s));
    // Each character is checked on its own, because the rotated text may not come out of the PDF
    // as one string.
    for (const QChar c : u"已签收"_s) {
        QVERIFY2(text.contains(c), qPrintable(text));
    }
}

void TestReportEngine::preparedReportFile()
{
    Fixture f;
    QString error;
    // 60 rows give two pages.
    QVERIFY2(f.loadList(60, &error), qPrintable(error));
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.rmp"_s);
    QVERIFY2(f.report.preparedReport().saveToFile(path, &error), qPrintable(error));

    Report::PreparedReport loaded;
    QVERIFY2(loaded.loadFromFile(path, &error), qPrintable(error));
    QCOMPARE(loaded.pageCount(), f.report.preparedReport().pageCount());
    QCOMPARE(texts(loaded, u"Name"_s), texts(f.report.preparedReport(), u"Name"_s));
    // Position and font are compared on one object of page 2 to check that the layout data
    // survives the file.
    QCOMPARE(loaded.pages()[1].objects[3].rect, f.report.preparedReport().pages()[1].objects[3].rect);
    QCOMPARE(loaded.pages()[1].objects[3].font, f.report.preparedReport().pages()[1].objects[3].font);

    // A damaged or foreign file leaves the pages as they were.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Cutting the file to half its size damages it.
    QVERIFY(file.resize(file.size() / 2));
    file.close();
    QVERIFY(!loaded.loadFromFile(path, &error));
    QVERIFY2(error.contains(u"报表文件已损坏"_s), qPrintable(error));
    // The failed load leaves the two pages from the earlier load.
    QCOMPARE(loaded.pageCount(), 2);
    // A template file is rejected with a different message than a damaged prepared-report file.
    QVERIFY(!loaded.loadFromFile(TestUtil::fixture(u"report/list.rmf"_s), &error));
    QVERIFY2(error.contains(u"不是本程序保存的报表文件"_s), qPrintable(error));
}

QTEST_MAIN(TestReportEngine)
#include "tst_reportengine.moc"
