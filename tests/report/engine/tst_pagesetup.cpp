// How printing gives each page its paper on a device that behaves like a printer driver: it refuses margins
// below its printable area, and it may lack a paper size altogether.
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"
#include "report/render/PagePainter.h"

#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Report;

namespace
{

/// A PDF writer that answers like a printer with a PPD: margins below 4 mm and papers narrower than
/// @p narrowest mm are refused, and a refused call leaves the device as it was.
class DriverDevice : public QPdfWriter
{
public:
    DriverDevice(const QString& fileName, double narrowest)
        : QPdfWriter(fileName)
        , m_narrowest(narrowest)
    {
    }

    bool setPageLayout(const QPageLayout& layout) override
    {
        return marginsAllowed(layout.margins(layout.units())) && paperAllowed(layout.pageSize())
            && QPdfWriter::setPageLayout(layout);
    }

    bool setPageSize(const QPageSize& size) override
    {
        return paperAllowed(size) && QPdfWriter::setPageSize(size);
    }

    bool setPageMargins(const QMarginsF& margins, QPageLayout::Unit units) override
    {
        return marginsAllowed(margins) && QPdfWriter::setPageMargins(margins, units);
    }

private:
    static bool marginsAllowed(const QMarginsF& margins)
    {
        return margins.left() >= 4 && margins.top() >= 4 && margins.right() >= 4 && margins.bottom() >= 4;
    }

    bool paperAllowed(const QPageSize& size) const
    {
        return size.size(QPageSize::Millimeter).width() >= m_narrowest;
    }

    double m_narrowest;
};

PreparedPage page(const QSizeF& size, const QString& text)
{
    PreparedPage result;
    result.size = size;
    PreparedObject object;
    object.kind = PreparedObject::Text;
    object.rect = QRectF(2, 2, 40, 8);
    object.lines = {text};
    object.font.setPointSizeF(10);
    object.lineHeight = TextMetrics::lineHeight(object.font);
    result.objects.append(object);
    return result;
}

/// @return "WxH" in whole points of each page of @p pdf, as pdfinfo reads them.
QStringList pageSizes(const QString& pdf)
{
    QProcess pdfinfo;
    pdfinfo.start(u"pdfinfo"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"99"_s, pdf});
    pdfinfo.waitForFinished(30000);
    QStringList sizes;
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    static const QRegularExpression line(u"Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts"_s);
    for (auto it = line.globalMatch(info); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sizes << u"%1x%2"_s.arg(qRound(match.captured(1).toDouble())).arg(qRound(match.captured(2).toDouble()));
    }
    return sizes;
}

} // namespace

class TestPageSetup : public QObject
{
    Q_OBJECT
private slots:
    void eachPageGetsItsPaper();
    void paperThePrinterLacksFailsThePrint();
};

void TestPageSetup::eachPageGetsItsPaper()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"out.pdf"_s);
    PreparedReport report;
    report.pages() << page({210, 148}, u"A5 横向"_s) << page({80, 200}, u"80 mm 卷纸"_s)
                   << page({101.6, 152.4}, u"4x6 in"_s);
    QString error;
    {
        DriverDevice device(file, 0);
        QVERIFY2(PagePainter::print(device, report, 0, 0, &error), qPrintable(error));
    }
    QCOMPARE(pageSizes(file), (QStringList {u"595x420"_s, u"227x567"_s, u"288x432"_s}));
}

void TestPageSetup::paperThePrinterLacksFailsThePrint()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"out.pdf"_s);
    PreparedReport report;
    report.pages() << page({210, 297}, u"A4"_s) << page({58, 150}, u"58 mm 卷纸"_s);
    QString error;
    {
        DriverDevice device(file, 100);
        QVERIFY(!PagePainter::print(device, report, 0, 0, &error));
    }
    QVERIFY2(error.contains(u"58.0 × 150.0 mm"_s), qPrintable(error));
    // Never printed on another paper: no page of the roll.
    QVERIFY(pageSizes(file).size() <= 1);
}

QTEST_MAIN(TestPageSetup)
#include "tst_pagesetup.moc"
