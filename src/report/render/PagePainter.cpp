#include "report/render/PagePainter.h"

#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace Report::PagePainter
{

namespace
{

QPen penOf(const PreparedObject& object)
{
    QPen pen(object.penColor, object.penWidth);
    pen.setStyle(static_cast<Qt::PenStyle>(object.penStyle));
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

/// True when @p text holds CJK characters, which come from fallback fonts that often lack a bold face.
bool hasCjk(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x2E80; });
}

void paintText(QPainter& painter, const PreparedObject& object)
{
    const QRectF& r = object.rect;
    if (object.fillColor.alpha() > 0) {
        painter.fillRect(r, object.fillColor);
    }
    if (!object.lines.isEmpty()) {
        const double unit = TextMetrics::UnitsPerMm;
        QFont font = TextMetrics::unitFont(object.font);
        // Only lines that fit whole are drawn (a line cut through its glyphs reads as another text); a memo lower
        // than one line still shows its first line, cut.
        const TextMetrics::LinePlacement place =
            TextMetrics::placeLines(r.height(), object.lines.size(), object.lineHeight, object.vAlign);
        const qsizetype fit = place.drawn;
        const double total = fit * object.lineHeight;
        double y = r.top() + place.top;
        const double width = (r.width() - 2 * TextMetrics::PaddingX) * unit;
        // Measuring is costly: a line too short to be wider than the memo in any font is not measured.
        std::optional<QFontMetricsF> metrics;
        const auto advance = [&](const QString& line) {
            if (line.size() * font.pixelSize() * 1.25 <= width) {
                return 0.0;
            }
            if (!metrics) {
                metrics.emplace(font);
            }
            return metrics->horizontalAdvance(line);
        };
        // Digits cut short or drawn over a neighbour read as another number: a line holding one that is wider
        // than its memo (a table's cell, pages prepared before memos fitted their numbers) makes the whole text
        // smaller until it fits.
        for (int attempt = 0; attempt < 4; ++attempt) {
            double widest = 0;
            for (qsizetype i = 0; i < fit; ++i) {
                const QString& line = object.lines.at(i);
                if (TextMetrics::holdsNumber(line)) {
                    widest = std::max(widest, advance(line));
                }
            }
            if (widest <= width + 1 || font.pixelSize() <= 1) {
                break;
            }
            font.setPixelSize(std::max(1, int(font.pixelSize() * width / widest) - attempt));
            metrics.reset();
        }
        // Lines that do not fit are cut at the memo's bottom. A line of words wider than its memo is cut at its
        // sides; one without letters is drawn whole.
        const auto cutAtSides = [&](const QString& line) {
            return std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.isLetter(); })
                && advance(line) > width + 1;
        };
        const bool cutAtBottom = total + 2 * TextMetrics::PaddingY > r.height() + 0.01;
        constexpr double Beyond = 10000; // mm: wider than any paper
        const QRectF bottomClip(r.left() - Beyond, r.top(), r.width() + 2 * Beyond, r.height());
        painter.save();
        painter.scale(1 / unit, 1 / unit);
        painter.setFont(font);
        painter.setPen(object.textColor);
        const Qt::Alignment h = object.hAlign == 1 ? Qt::AlignHCenter
            : object.hAlign == 2                   ? Qt::AlignRight
                                                   : Qt::AlignLeft;
        // The CJK fonts a system falls back on often have no bold face; the font engine makes one up for
        // screen-sized glyphs and in PDFs, but not for the large outline glyphs drawn here on a raster device.
        const bool fakeBold =
            font.bold() && painter.paintEngine() && painter.paintEngine()->type() != QPaintEngine::Pdf;
        for (qsizetype i = 0; i < fit; ++i) {
            const QString& line = object.lines.at(i);
            if (!line.isEmpty()) {
                const QRectF lineRect(
                    (r.left() + TextMetrics::PaddingX) * unit, y * unit, width, object.lineHeight * unit);
                const bool sides = cutAtSides(line);
                // A line cut at the sides shows its start, whatever the alignment.
                const int flags =
                    int((sides ? Qt::AlignLeft : h) | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip);
                if (sides || cutAtBottom) {
                    painter.save();
                    const QRectF clip = sides ? r : bottomClip;
                    painter.setClipRect(QRectF(clip.topLeft() * unit, clip.size() * unit), Qt::IntersectClip);
                }
                painter.drawText(lineRect, flags, line);
                if (fakeBold && hasCjk(line)) {
                    painter.drawText(lineRect.translated(font.pixelSize() / 28.0, 0), flags, line);
                }
                if (sides || cutAtBottom) {
                    painter.restore();
                }
            }
            y += object.lineHeight;
        }
        painter.restore();
    }
    if (object.frame && object.penWidth > 0) {
        painter.setPen(penOf(object));
        if (object.frame & 0x1) {
            painter.drawLine(r.topLeft(), r.bottomLeft());
        }
        if (object.frame & 0x2) {
            painter.drawLine(r.topLeft(), r.topRight());
        }
        if (object.frame & 0x4) {
            painter.drawLine(r.topRight(), r.bottomRight());
        }
        if (object.frame & 0x8) {
            painter.drawLine(r.bottomLeft(), r.bottomRight());
        }
    }
}

bool sameRectStyle(const PreparedObject& a, const PreparedObject& b)
{
    return b.kind == PreparedObject::Rect && a.penWidth == b.penWidth && a.fillColor == b.fillColor
        && (a.penWidth <= 0 || (a.penColor == b.penColor && a.penStyle == b.penStyle));
}

void paintPicture(QPainter& painter, const PreparedObject& object)
{
    if (object.image.isNull()) {
        return;
    }
    QRectF target = object.rect;
    if (object.keepAspect) {
        QSizeF size = object.image.size();
        size.scale(target.size(), Qt::KeepAspectRatio);
        QPointF origin = target.topLeft();
        if (object.center) {
            origin += QPointF((target.width() - size.width()) / 2, (target.height() - size.height()) / 2);
        }
        target = QRectF(origin, size);
    }
    painter.drawImage(target, object.image);
}

/// The paper of @p page: its size upright, turned when the page is wider than high.
QPageLayout layoutOf(const PreparedPage& page)
{
    const QSizeF size = page.size;
    const bool landscape = size.width() > size.height();
    const QPageSize pageSize(
        landscape ? size.transposed() : size, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(pageSize, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

/**
 * Gives @p device the paper of @p page. A layout without margins suits files; a printer with a driver refuses
 * margins below its printable area and would then keep its previous paper (A4), so size and orientation go
 * separately there, with the margins the printer allows (a full-page device draws from the paper's corner all
 * the same).
 * @param error receives which paper the device refused
 * @return false when the device keeps another paper size or orientation
 */
bool setUpPage(QPagedPaintDevice& device, const PreparedPage& page, QString* error)
{
    const QPageLayout wanted = layoutOf(page);
    if (device.setPageLayout(wanted)) {
        return true;
    }
    const bool sized = device.setPageSize(wanted.pageSize());
    const bool turned = device.setPageOrientation(wanted.orientation());
    device.setPageMargins(QMarginsF(0, 0, 0, 0)); // refused below the printable area: the printer's own stay
    const QPageLayout got = device.pageLayout();
    if (sized && turned && got.pageSize().isEquivalentTo(wanted.pageSize())
        && got.orientation() == wanted.orientation()) {
        return true;
    }
    if (error) {
        *error = paperRefused(page.size);
    }
    return false;
}

} // namespace

void paint(QPainter& painter, const PreparedPage& page, double pixelsPerMm, const PreparedObject* highlight)
{
    painter.save();
    painter.scale(pixelsPerMm, pixelsPerMm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<PreparedObject>& objects = page.objects;
    QList<QRectF> run;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const PreparedObject& object = objects.at(i);
        switch (object.kind) {
        case PreparedObject::Text:
            paintText(painter, object);
            break;
        case PreparedObject::Line:
            if (object.penWidth > 0) {
                painter.setPen(penOf(object));
                painter.drawLine(object.rect.topLeft(), object.rect.bottomRight());
            }
            break;
        case PreparedObject::Rect: {
            // Rectangles that follow each other with the same pen and fill (the bars of a bar code) go out in
            // one call: printers and PDFs then get one path instead of one state change and path per bar.
            run.clear();
            run.append(object.rect);
            while (i + 1 < objects.size() && sameRectStyle(object, objects.at(i + 1))) {
                run.append(objects.at(++i).rect);
            }
            painter.setPen(object.penWidth > 0 ? penOf(object) : QPen(Qt::NoPen));
            painter.setBrush(object.fillColor.alpha() > 0 ? QBrush(object.fillColor) : QBrush(Qt::NoBrush));
            painter.drawRects(run.constData(), int(run.size()));
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case PreparedObject::Picture:
            paintPicture(painter, object);
            break;
        case PreparedObject::Drawing:
            painter.save();
            painter.setClipRect(object.rect, Qt::IntersectClip);
            painter.translate(object.rect.topLeft());
            // Replaying a picture scales it by the device's resolution over the picture's; the drawing is in
            // millimetres already, so that scale is undone (printers and PDFs would otherwise enlarge it).
            if (const QPaintDevice* device = painter.device()) {
                painter.scale(double(object.drawing.logicalDpiX()) / device->logicalDpiX(),
                    double(object.drawing.logicalDpiY()) / device->logicalDpiY());
            }
            painter.drawPicture(0, 0, object.drawing);
            painter.restore();
            break;
        }
    }
    if (highlight) {
        painter.fillRect(highlight->rect, QColor(255, 200, 0, 90));
    }
    painter.restore();
}

QString paperRefused(const QSizeF& sizeMm)
{
    return u"打印机不支持报表的纸张（%1 × %2 mm）"_s.arg(sizeMm.width(), 0, 'f', 1).arg(sizeMm.height(), 0, 'f', 1);
}

bool print(QPagedPaintDevice& device, const PreparedReport& report, int fromPage, int toPage, QString* error)
{
    const int first = fromPage > 0 ? fromPage - 1 : 0;
    const int last = toPage > 0 ? std::min(toPage, report.pageCount()) - 1 : report.pageCount() - 1;
    if (report.isEmpty() || first > last) {
        if (error) {
            *error = u"没有可打印的页"_s;
        }
        return false;
    }
    // Every page's paper first: a refusal halfway would leave the pages before it printed.
    for (int p = last; p >= first; --p) {
        const bool asked = p < last && report.pages()[p].size == report.pages()[p + 1].size;
        if ((!asked || p == first) && !setUpPage(device, report.pages()[p], error)) {
            return false;
        }
    }
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error) {
            *error = u"无法开始打印（打印机或输出文件不可用）"_s;
        }
        return false;
    }
    for (int p = first; p <= last; ++p) {
        if (p > first) {
            if (!setUpPage(device, report.pages()[p], error)) {
                painter.end();
                return false;
            }
            if (!device.newPage()) {
                painter.end();
                if (error) {
                    *error = u"打印新页失败"_s;
                }
                return false;
            }
        }
        // Full-page devices put the origin at the paper's corner; others at the printable area.
        const QRect paper = device.pageLayout().fullRectPixels(device.logicalDpiX());
        const QRect printable = device.pageLayout().paintRectPixels(device.logicalDpiX());
        painter.save();
        painter.translate(paper.topLeft() - printable.topLeft());
        paint(painter, report.pages()[p], device.logicalDpiX() / 25.4);
        painter.restore();
    }
    if (!painter.end()) {
        if (error) {
            *error = u"打印失败"_s;
        }
        return false;
    }
    return true;
}

} // namespace Report::PagePainter
