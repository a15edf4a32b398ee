// What one prepare may create, and what a prepared memo keeps of its value besides its wrapped lines.
#include "../common/ReportTestData.h"
#include "../common/TemplateParts.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/render/ReportLayout.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

// Shared state for one test: DataSet1 over a single table with a numeric Amount column (the ":n"
// suffix) and a text Day column, feeding one master data band 10 tall. The members are declared in
// the order they depend on each other: source takes &data, and report is given &source in the
// constructor, so report is destroyed first.
struct Fixture {
    TClientDataSet data;
    TRMDBDataSet source {u"DataSet1"_s, &data};
    TRMReport report;
    Band* band = nullptr;

    // Each row's Amount is 1246912.78 plus its row index, printed with two decimals, so row 0
    // gives "1246912.78" and row 2 gives "1246914.78"; every row gets the same Day text.
    explicit Fixture(int rows = 1)
    {
        QList<QStringList> values;
        for (int r = 0; r < rows; ++r) {
            values.append({u"%1"_s.arg(1246912.78 + r, 0, 'f', 2), u"2024-02-02"_s});
        }
        ReportTestData::fill(data, {u"Amount:n"_s, u"Day"_s}, values);
        report.addDataSource(&source);
        band = TemplateParts::addBand(report, Band::MasterData, u"MasterData1"_s, 10);
        band->setDataSource(u"DataSet1"_s);
    }

    // Adds a memo 10 tall on the fixture's band, placed to the right of the items already there:
    // the first memo sits at x 0 and the second at x 50. An empty format leaves the memo without a
    // display format.
    MemoItem* memo(const QString& name, const QString& text, double width, const QString& format = {})
    {
        MemoItem* item = TemplateParts::addMemo(band, name, text, QRectF(band->items().size() * 50.0, 0, width, 10));
        item->setDisplayFormat(format);
        return item;
    }

    // Searches only the first prepared page and returns the first object with that name, or
    // nullptr when none has it.
    const PreparedObject* prepared(const QString& name) const
    {
        const auto found = ReportTestData::objects(report.preparedReport().pages().first(), name);
        return found.isEmpty() ? nullptr : found.first();
    }
};

/// Input for ReportLayout::run over @p f's report.
ReportLayout::Input inputOf(Fixture& f)
{
    // Every other field keeps its default, including maxObjects and maxPages, which
    // boundRefusesWithItsMessage then overrides.
    ReportLayout::Input input;
    input.reportTemplate = f.report.reportTemplate();
    input.dataSources = f.report.dataSources();
    return input;
}

} // namespace

class TestPrepareBounds : public QObject
{
    Q_OBJECT
private slots:
    void boundRefusesWithItsMessage_data();
    void boundRefusesWithItsMessage();
    void boundsOfTheReportComponent();
    void memoKeepsItsValue_data();
    void memoKeepsItsValue();
    void numberIsNotWrappedInsideItself();
    void findSeesAcrossWrappedLines();
    void preparedFileKeepsValues();
};

// Each row prints two memos, so a run creates 2 × rows objects. The message is the start of the
// expected error; an empty message means the run must succeed.
void TestPrepareBounds::boundRefusesWithItsMessage_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("maxObjects");
    QTest::addColumn<int>("maxPages");
    QTest::addColumn<QString>("message"); // empty: prepared

    // 20 rows make exactly 40 objects, equal to maxObjects, so reaching the bound is still
    // allowed.
    QTest::newRow("objects within the bound") << 20 << 40 << 100 << QString();
    QTest::newRow("one object past the bound") << 21 << 40 << 100 << u"报表太大：内容超过 40 个对象"_s;
    // 200 rows of a 10 mm band need more than 3 pages, while the object bound of 100000 stays out
    // of the way.
    QTest::newRow("pages past the bound") << 200 << 100000 << 3 << u"报表太大：超过 3 页"_s;
}

void TestPrepareBounds::boundRefusesWithItsMessage()
{
    QFETCH(int, rows);
    QFETCH(int, maxObjects);
    QFETCH(int, maxPages);
    QFETCH(QString, message);
    Fixture f(rows);
    f.memo(u"Amount"_s, u"[DataSet1.\"Amount\"]"_s, 40);
    f.memo(u"Day"_s, u"[DataSet1.\"Day\"]"_s, 40);
    ReportLayout::Input input = inputOf(f);
    input.maxObjects = maxObjects;
    input.maxPages = maxPages;
    PreparedReport out;
    QString error;
    // Runs the layout directly rather than through TRMReport, so the bounds can be set for this
    // one call.
    const bool ok = ReportLayout::run(input, out, &error);
    if (message.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        // With no other bands, the page holds nothing but the two memos of each row.
        QCOMPARE(out.pages().first().objects.size(), 2 * rows);
    } else {
        QVERIFY(!ok);
        // The error may carry more text after the message, so only its start is compared.
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // A refused run leaves no partial pages behind in the output.
        QVERIFY(out.isEmpty());
    }
}

void TestPrepareBounds::boundsOfTheReportComponent()
{
    // The report component prepares with the default bounds; they leave room for large ordinary reports.
    QVERIFY(ReportLayout::MaxObjects >= 100000);
    QVERIFY(ReportLayout::MaxPages >= 5000);
    ReportLayout::Input input;
    QCOMPARE(input.maxObjects, ReportLayout::MaxObjects);
    QCOMPARE(input.maxPages, ReportLayout::MaxPages);
}

// An invalid value means the memo prepared as plain text and kept no value; format2 is the format
// stored next to the value.
void TestPrepareBounds::memoKeepsItsValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariant>("value"); // invalid: the memo is text
    QTest::addColumn<QString>("format2"); // the value's format kept with it

    QTest::newRow("number field with a format")
        << u"[DataSet1.\"Amount\"]"_s << u"#,##0.00"_s << QVariant(1246912.78) << u"#,##0.00"_s;
    QTest::newRow("number field as it is")
        << u"[DataSet1.\"Amount\"]"_s << QString() << QVariant(1246912.78) << QString();
    // Blanks around a single expression still leave it a bare value, and with one row Sum equals
    // that row's amount.
    QTest::newRow("sum, blanks around it")
        << u" [Sum(DataSet1.\"Amount\")] "_s << u"0.0%"_s << QVariant(1246912.78) << u"0.0%"_s;
    // A text field becomes a value only when its format reads it as a date; a number format or no
    // format at all leaves it text.
    QTest::newRow("text date field with a number format stays text")
        << u"[DataSet1.\"Day\"]"_s << u"#,##0"_s << QVariant() << QString();
    QTest::newRow("text date field with a date format is a date")
        << u"[DataSet1.\"Day\"]"_s << u"yyyy/MM/dd"_s << QVariant(QDate(2024, 2, 2)) << u"yyyy/MM/dd"_s;
    QTest::newRow("text date field as it is stays text")
        << u"[DataSet1.\"Day\"]"_s << QString() << QVariant() << QString();
    // Any literal text beside the expression, or a second expression, makes the memo text, and its
    // format is not kept.
    QTest::newRow("number with words around it is text")
        << u"合计 [DataSet1.\"Amount\"]"_s << u"#,##0.00"_s << QVariant() << QString();
    QTest::newRow("two expressions are text")
        << u"[DataSet1.\"Amount\"][DataSet1.\"Day\"]"_s << QString() << QVariant() << QString();
    QTest::newRow("the date variable") << u"[Date]"_s << u"yyyy年M月d日"_s << QVariant(QDate::currentDate())
                                       << u"yyyy年M月d日"_s;
}

// Prepares through TRMReport with its default bounds; the memo is 60 wide so the value fits on one
// line.
void TestPrepareBounds::memoKeepsItsValue()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QVariant, value);
    QFETCH(QString, format2);
    Fixture f;
    f.memo(u"M"_s, text, 60, format);
    QString error;
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const PreparedObject* object = f.prepared(u"M"_s);
    QVERIFY(object);
    QCOMPARE(object->value, value);
    QCOMPARE(object->valueFormat, format2);
}

// At width 12 the formatted amount "1,246,912.78" is wider than the memo, yet both the
// formatted-value memo and the memo that builds the same string with Format() keep it on one line.
// The run of Chinese characters, which has no spaces, still breaks into several lines.
void TestPrepareBounds::numberIsNotWrappedInsideItself()
{
    Fixture f;
    f.memo(u"Narrow"_s, u"[DataSet1.\"Amount\"]"_s, 12, u"#,##0.00"_s);
    f.memo(u"NarrowText"_s, u"[Format(DataSet1.\"Amount\", '#,##0.00')]"_s, 12);
    f.memo(u"Words"_s, u"苹果香蕉橘子葡萄西瓜"_s, 12);
    QString error;
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QCOMPARE(f.prepared(u"Narrow"_s)->lines, QStringList {u"1,246,912.78"_s});
    QCOMPARE(f.prepared(u"NarrowText"_s)->lines, QStringList {u"1,246,912.78"_s});
    QVERIFY(f.prepared(u"Words"_s)->lines.size() > 1); // text still wraps
    QCOMPARE(f.prepared(u"Words"_s)->unwrappedText(), u"苹果香蕉橘子葡萄西瓜"_s);
}

// Builds a search string from the last character of the first line and the first character of the
// second, so it only matches if find looks at the joined text rather than at each line.
void TestPrepareBounds::findSeesAcrossWrappedLines()
{
    Fixture f;
    f.memo(u"Words"_s, u"苹果香蕉橘子葡萄西瓜"_s, 12);
    QString error;
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    const PreparedObject* words = f.prepared(u"Words"_s);
    QVERIFY(words->lines.size() > 1);
    // A text that the wrapping cut in two.
    const QString across = words->lines.at(0).right(1) + words->lines.at(1).left(1);
    int page = -1;
    int object = -1;
    // The two zeros are the start of the search; page and object receive the indices of the hit.
    QVERIFY(f.report.preparedReport().find(across, 0, 0, &page, &object));
    QCOMPARE(f.report.preparedReport().pages().at(page).objects.at(object).name, u"Words"_s);
}

// Saves the prepared report to a file in a temporary folder and loads it into a new
// PreparedReport. Objects 0 and 1 are the Amount and Words memos, in the order the memos were
// added.
void TestPrepareBounds::preparedFileKeepsValues()
{
    Fixture f;
    f.memo(u"Amount"_s, u"[DataSet1.\"Amount\"]"_s, 12, u"#,##0.00"_s);
    f.memo(u"Words"_s, u"苹果香蕉橘子葡萄西瓜"_s, 12);
    QString error;
    QVERIFY2(f.report.PrepareReport(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.rmp"_s);
    QVERIFY2(f.report.preparedReport().saveToFile(file, &error), qPrintable(error));
    PreparedReport loaded;
    QVERIFY2(loaded.loadFromFile(file, &error), qPrintable(error));
    const PreparedObject& amount = loaded.pages().first().objects.at(0);
    QCOMPARE(amount.value, QVariant(1246912.78));
    QCOMPARE(amount.valueFormat, u"#,##0.00"_s);
    QCOMPARE(amount.band, PreparedObject::Band::Data);
    QCOMPARE(loaded.pages().first().objects.at(1).unwrappedText(), u"苹果香蕉橘子葡萄西瓜"_s);
}

QTEST_MAIN(TestPrepareBounds)
#include "tst_preparebounds.moc"
