/*
 * Paints one prepared page scaled from millimetres to pixels, using the screen's pixels per mm
 * times the zoom, inside a fixed grey border with a drop shadow. setPage keeps the given pointers
 * and resizes the widget to sizeHint, so an enclosing scroll area follows the zoom.
 */
#include "report/ui/PreviewPageView.h"

#include "report/prepared/PreparedReport.h"
#include "report/render/PagePainter.h"

#include <QPainter>

namespace Report
{

namespace
{
constexpr int Margin = 12; // grey border around the page, pixels
}

PreviewPageView::PreviewPageView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("previewPageView"));
}

void PreviewPageView::setPage(const PreparedPage* page, const PreparedObject* highlight, double zoom)
{
    m_page = page;
    m_highlight = highlight;
    m_zoom = zoom;
    resize(sizeHint());
    update();
}

double PreviewPageView::pixelsPerMm() const
{
    // For example, 96 logical dpi gives about 3.78 pixels per mm, so a 210 mm wide page at zoom 1
    // is 793 pixels plus 24 for the border.
    return logicalDpiX() / 25.4;
}

QSize PreviewPageView::sizeHint() const
{
    if (!m_page) {
        return QSize(200, 200);
    }
    const double scale = pixelsPerMm() * m_zoom;
    return QSize(static_cast<int>(m_page->size.width() * scale) + 2 * Margin,
        static_cast<int>(m_page->size.height() * scale) + 2 * Margin);
}

void PreviewPageView::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    if (!m_page) {
        return;
    }
    const double scale = pixelsPerMm() * m_zoom;
    const QRectF paper(Margin, Margin, m_page->size.width() * scale, m_page->size.height() * scale);
    painter.fillRect(paper.translated(3, 3), QColor(0x40, 0x40, 0x40));
    painter.fillRect(paper, Qt::white);
    painter.translate(paper.topLeft());
    // Clipping stops items past the page edge from drawing over the border.
    painter.setClipRect(QRectF(QPointF(0, 0), paper.size()));
    PagePainter::paint(painter, *m_page, scale, m_highlight);
}

} // namespace Report
