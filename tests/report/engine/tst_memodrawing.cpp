// How the page painter draws a memo's lines: only whole lines, and a number too wide for its memo smaller, inside it.
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"
#include "report/render/PagePainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

constexpr double PixelsPerMm = 10;

/// Rows of @p image (in mm from the top) that hold dark pixels between @p left and @p right mm.
QList<int> inkedRows(const QImage& image, double left, double right)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = int(left * PixelsPerMm); x < int(right * PixelsPerMm) && x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

/// Columns of @p image (in px from the left) that hold dark pixels.
QList<int> inkedColumns(const QImage& image)
{
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

QImage paintPage(const PreparedObject& object)
{
    PreparedPage page;
    page.size = QSizeF(100, 60);
    page.objects.append(object);
    QImage image(int(page.size.width() * PixelsPerMm), int(page.size.height() * PixelsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PagePainter::paint(painter, page, PixelsPerMm);
    return image;
}

PreparedObject memo(const QStringList& lines, const QRectF& rect, int vAlign, int hAlign = 0)
{
    PreparedObject object;
    object.kind = PreparedObject::Text;
    object.name = u"Memo"_s;
    object.rect = rect;
    object.lines = lines;
    object.font.setPointSizeF(12);
    object.lineHeight = TextMetrics::lineHeight(object.font);
    object.vAlign = vAlign;
    object.hAlign = hAlign;
    return object;
}

} // namespace

class TestMemoDrawing : public QObject
{
    Q_OBJECT
private slots:
    void onlyWholeLinesAreDrawn_data();
    void onlyWholeLinesAreDrawn();
    void tooWideNumberIsDrawnSmaller_data();
    void tooWideNumberIsDrawnSmaller();
    void tooWideWordsStayInTheirMemo();
    void boldChineseIsDrawnBold();
};

void TestMemoDrawing::onlyWholeLinesAreDrawn_data()
{
    QTest::addColumn<double>("linesHigh"); // the memo's height in lines
    QTest::addColumn<int>("vAlign");
    QTest::addColumn<int>("drawn"); // whole lines expected

    QTest::newRow("two and a half lines, top") << 2.5 << 0 << 2;
    QTest::newRow("two and a half lines, middle") << 2.5 << 1 << 2;
    QTest::newRow("two and a half lines, bottom") << 2.5 << 2 << 2;
    QTest::newRow("room for all three") << 3.3 << 0 << 3;
    QTest::newRow("lower than one line: the first, cut") << 0.6 << 0 << 1;
}

void TestMemoDrawing::onlyWholeLinesAreDrawn()
{
    QFETCH(double, linesHigh);
    QFETCH(int, vAlign);
    QFETCH(int, drawn);
    const QStringList lines {u"第一行 ABC"_s, u"第二行 DEF"_s, u"第三行 GHI"_s};
    PreparedObject object = memo(lines, QRectF(10, 10, 60, 0), vAlign);
    object.rect.setHeight(linesHigh * object.lineHeight);
    const QImage image = paintPage(object);
    const QList<int> rows = inkedRows(image, 10, 70);
    QVERIFY(!rows.isEmpty());
    // Ink stays inside the memo and within the lines that fit; no glyph is cut at the memo's bottom edge.
    const double firstTop = object.rect.top() + TextMetrics::PaddingY;
    const double drawnBottom = firstTop + drawn * object.lineHeight;
    QVERIFY2(rows.first() >= int(object.rect.top() * PixelsPerMm), qPrintable(QString::number(rows.first())));
    QVERIFY2(rows.last() <= int(std::min(drawnBottom, object.rect.bottom()) * PixelsPerMm) + 1,
        qPrintable(u"ink at %1 px, lines end at %2 mm"_s.arg(rows.last()).arg(drawnBottom)));
    if (drawn < lines.size()) {
        // The text of the next line is not started: nothing in its upper part either.
        const int nextTop = int((firstTop + drawn * object.lineHeight) * PixelsPerMm);
        QVERIFY(rows.last() < nextTop + 2);
    }
    // The count of inked bands of rows is the count of lines drawn.
    int bands = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i] > rows[i - 1] + 1) {
            ++bands;
        }
    }
    QCOMPARE(bands, drawn);
}

void TestMemoDrawing::tooWideNumberIsDrawnSmaller_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hAlign");
    QTest::addColumn<double>("linesHigh"); // the memo's height in lines

    // A total in a 12 mm memo (a table's cell, or pages prepared before memos fitted their numbers): the page
    // must show every digit, never "988,89", and nothing over the memo's neighbours.
    QTest::newRow("amount, right-aligned, one line") << u"988,891.62"_s << 2 << 1.0;
    QTest::newRow("amount, right-aligned, lower than a line") << u"988,891.62"_s << 2 << 0.8;
    QTest::newRow("amount, left-aligned, three lines") << u"988,891.62"_s << 0 << 3.0;
    QTest::newRow("amount, centred") << u"-1,246,912.78"_s << 1 << 1.5;
    QTest::newRow("date") << u"2026-12-12"_s << 0 << 1.0;
    QTest::newRow("words and a number") << u"合计988,891.62"_s << 0 << 1.0;
}

void TestMemoDrawing::tooWideNumberIsDrawnSmaller()
{
    QFETCH(QString, text);
    QFETCH(int, hAlign);
    QFETCH(double, linesHigh);
    PreparedObject narrow = memo({text}, QRectF(44, 10, 12, 1), 0, hAlign);
    narrow.rect.setHeight(narrow.lineHeight * linesHigh + 2 * TextMetrics::PaddingY);
    const QImage drawn = paintPage(narrow);
    // All ink inside the memo's text area: neither past its sides nor cut there (a cut line would reach into
    // the memo's padding).
    const double left = narrow.rect.left() + TextMetrics::PaddingX;
    const double right = narrow.rect.right() - TextMetrics::PaddingX;
    const QList<int> columns = inkedColumns(drawn);
    QVERIFY(!columns.isEmpty());
    QVERIFY2(columns.first() >= int(left * PixelsPerMm) - 1 && columns.last() <= int(right * PixelsPerMm) + 1,
        qPrintable(u"\"%1\" inked from %2 to %3 px, its memo's text from %4 to %5 mm"_s.arg(text)
                       .arg(columns.first())
                       .arg(columns.last())
                       .arg(left)
                       .arg(right)));
    // Made only as small as it must: the line still spans most of its memo.
    QVERIFY2(columns.last() - columns.first() >= 0.8 * (right - left) * PixelsPerMm,
        qPrintable(u"\"%1\" is %2 px wide"_s.arg(text).arg(columns.last() - columns.first())));
}

void TestMemoDrawing::tooWideWordsStayInTheirMemo()
{
    // Text (not digits) that a memo does not wrap is cut at its sides, showing its start.
    const PreparedObject object = memo({u"Total amount due"_s}, QRectF(30, 10, 12, 8), 0, 2);
    const QImage image = paintPage(object);
    QVERIFY(!inkedRows(image, 30, 42).isEmpty());
    QVERIFY(inkedRows(image, 0, 30).isEmpty());
    QVERIFY(inkedRows(image, 42.2, 100).isEmpty());
}

void TestMemoDrawing::boldChineseIsDrawnBold()
{
    // The installed CJK font has no bold face: bold must still show, in the preview and the picture exports.
    auto ink = [](bool bold) {
        PreparedObject object = memo({u"粗体中文标题"_s}, QRectF(10, 10, 80, 10), 0);
        object.font.setBold(bold);
        const QImage image = paintPage(object);
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        return dark;
    };
    const int plain = ink(false);
    const int bold = ink(true);
    QVERIFY2(bold > plain * 1.15, qPrintable(u"plain %1, bold %2"_s.arg(plain).arg(bold)));
}

QTEST_MAIN(TestMemoDrawing)
#include "tst_memodrawing.moc"
