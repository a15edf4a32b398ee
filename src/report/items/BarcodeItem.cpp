/*
 * Turns a bar code item into print objects. compile prepares the value's template. produce
 * evaluates it for the current record, encodes it with zint into a vector symbol and scales that
 * symbol into the item's box. Bars come out as filled rectangle objects offset by the item's
 * position, round or hexagonal modules as one recorded drawing, and the readable text as a
 * separate text object. An empty value, or one zint rejects, yields a red framed message instead.
 * A unique_ptr owns the zint symbol, so it is freed on both return paths.
 */
#include "report/items/BarcodeItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"
#include "report/prepared/TextMetrics.h"

#include <QPainter>
#include <cmath>
#include <zint.h>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// Maps the item's symbology to zint's code; the final return covers any value outside the listed
// cases by falling back to Code 128.
int zintSymbology(BarcodeItem::Symbology symbology)
{
    switch (symbology) {
    case BarcodeItem::Code128:
        return BARCODE_CODE128;
    case BarcodeItem::EAN13:
    case BarcodeItem::EAN8:
        return BARCODE_EANX; // the length of the value chooses EAN-13 or EAN-8
    case BarcodeItem::UPCA:
        return BARCODE_UPCA;
    case BarcodeItem::Code39:
        return BARCODE_CODE39;
    case BarcodeItem::Code93:
        return BARCODE_CODE93;
    case BarcodeItem::Codabar:
        return BARCODE_CODABAR;
    case BarcodeItem::ITF14:
        return BARCODE_ITF14;
    case BarcodeItem::QRCode:
        return BARCODE_QRCODE;
    case BarcodeItem::DataMatrix:
        return BARCODE_DATAMATRIX;
    case BarcodeItem::PDF417:
        return BARCODE_PDF417;
    }
    return BARCODE_CODE128;
}

// Only QR Code and Data Matrix count as matrix codes here. They get uniform scaling and no
// readable text, while PDF417 is stretched to the box like a linear code.
bool isMatrix(BarcodeItem::Symbology symbology)
{
    return symbology == BarcodeItem::QRCode || symbology == BarcodeItem::DataMatrix;
}

// Lets unique_ptr release a zint symbol through ZBarcode_Delete, so produce frees it on the error
// path and the success path alike.
struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const
    {
        ZBarcode_Delete(symbol);
    }
};

} // namespace

BarcodeItem::BarcodeItem(QObject* parent)
    : Item(parent)
{
    setWidth(50);
    setHeight(15);
}

BarcodeItem::~BarcodeItem() = default;

QString BarcodeItem::kind() const
{
    return u"BarCode"_s;
}

QString BarcodeItem::text() const
{
    return m_text;
}

void BarcodeItem::setText(const QString& text)
{
    m_text = text;
}

BarcodeItem::Symbology BarcodeItem::symbology() const
{
    return m_symbology;
}

void BarcodeItem::setSymbology(Symbology symbology)
{
    m_symbology = symbology;
}

bool BarcodeItem::showText() const
{
    return m_showText;
}

void BarcodeItem::setShowText(bool on)
{
    m_showText = on;
}

double BarcodeItem::fontSize() const
{
    return m_fontSize;
}

void BarcodeItem::setFontSize(double points)
{
    // Clamps to 1–72 points; for example 0 becomes 1 and 100 becomes 72.
    m_fontSize = std::clamp(points, 1.0, 72.0);
}

QColor BarcodeItem::color() const
{
    return m_color;
}

void BarcodeItem::setColor(const QColor& color)
{
    m_color = color;
}

bool BarcodeItem::compile(CompileContext& context, QString* error)
{
    // The template is kept for produce; a null result makes compile report failure.
    m_compiled = ItemDrawing::compileText(*this, m_text, context, error);
    return m_compiled != nullptr;
}

/**
 * Encodes the value and draws its bars (scaled to the item's box; matrix codes keep their square modules) with
 * the readable text below.
 * @param context the values of the record being printed
 * @param out receives one Drawing object carrying the encoded text
 * @return the item's height
 */
double BarcodeItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    const QString value = ItemDrawing::evaluateText(m_compiled, context, m_text);
    const QByteArray data = value.toUtf8();
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    symbol->symbology = zintSymbology(m_symbology);
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0; // drawn below with the report's own font
    // Empty input skips zint and is treated as invalid data, which picks the no-content message
    // below rather than zint's error text.
    const int status = data.isEmpty()
        ? ZINT_ERROR_INVALID_DATA
        : ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    // Statuses below ZINT_ERROR are warnings and still count as encoded. The symbol must also
    // render to a vector, whose rectangles and shapes drive all later drawing.
    const bool encoded = status < ZINT_ERROR && ZBarcode_Buffer_Vector(symbol.get(), 0) < ZINT_ERROR && symbol->vector;
    const QSizeF size = geometry().size();
    const QFont font = ItemDrawing::pointFont(QString(), m_fontSize);
    if (!encoded) {
        const QString message =
            data.isEmpty() ? u"条码无内容"_s : u"条码错误：%1"_s.arg(QString::fromUtf8(symbol->errtxt));
        out.append(ItemDrawing::record(*this, value, [&](QPainter& painter) {
            painter.setPen(QPen(Qt::red, 0.2));
            painter.drawRect(QRectF(QPointF(0.1, 0.1), size - QSizeF(0.2, 0.2))); // the whole pen inside the clip
            ItemDrawing::drawText(painter,
                QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)),
                font,
                Qt::red,
                Qt::AlignCenter | Qt::TextWordWrap,
                message);
        }));
        return height();
    }
    // The readable text is what the symbology prints (EAN adds its check digit); matrix codes show the value.
    QString readable = QString::fromUtf8(reinterpret_cast<const char*>(symbol->text));
    if (readable.isEmpty()) {
        readable = value;
    }
    const bool withText = m_showText && !isMatrix(m_symbology);
    const double lineHeight = TextMetrics::lineHeight(font);
    const double textHeight = withText ? lineHeight + 2 * TextMetrics::PaddingY : 0;
    // The bars get whatever height the caption leaves, but never less than 0.5, so a caption
    // taller than the box cannot make the bar area empty or negative.
    const QRectF barArea(0, 0, size.width(), std::max(0.5, size.height() - textHeight));
    const zint_vector* vector = symbol->vector;
    // These factors map zint's vector units to item units, and the max with 1 keeps a zero-sized
    // vector from dividing by zero. Example: a 50 wide area over a 100 unit wide symbol gives sx =
    // 0.5.
    double sx = barArea.width() / std::max(1.0f, vector->width);
    double sy = barArea.height() / std::max(1.0f, vector->height);
    QPointF origin;
    // Matrix codes use the smaller factor on both axes and centre the symbol. Example: a 50×15
    // area and a 21×21 symbol give sx = sy = 15/21 ≈ 0.714, a 15×15 symbol and origin (17.5, 0).
    if (isMatrix(m_symbology)) {
        sx = sy = std::min(sx, sy);
        origin = QPointF((barArea.width() - vector->width * sx) / 2, (barArea.height() - vector->height * sy) / 2);
    }
    // Bars print as plain rectangles and the readable text as a text object: both cost far less to record,
    // print and export than a recorded drawing, and the exports see the text.
    const QPointF corner = geometry().topLeft() + origin;
    for (const zint_vector_rect* r = vector->rectangles; r; r = r->next) {
        // Only rectangles with one of these two colour values become bars; any other rectangle in
        // the list is skipped.
        if (r->colour == -1 || r->colour == 7) {
            PreparedObject bar;
            bar.kind = PreparedObject::Rect;
            bar.name = name();
            bar.rect = QRectF(corner.x() + r->x * sx, corner.y() + r->y * sy, r->width * sx, r->height * sy);
            bar.penWidth = 0;
            bar.fillColor = m_color;
            out.append(bar);
        }
    }
    // Round and hexagonal modules cannot be plain rectangles, so they go into one recorded
    // drawing. Its painter works from the item's top-left, as the error frame at 0.1 shows, so
    // only origin is added here and not the item's position.
    if (vector->hexagons || vector->circles) {
        out.append(ItemDrawing::record(*this, QString(), [&](QPainter& painter) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color);
            for (const zint_vector_hexagon* h = vector->hexagons; h; h = h->next) {
                painter.drawEllipse(QPointF(origin.x() + h->x * sx, origin.y() + h->y * sy),
                    h->diameter * sx / 2,
                    h->diameter * sy / 2);
            }
            for (const zint_vector_circle* c = vector->circles; c; c = c->next) {
                // Only circles with colour 0 are painted; other circles in the list are left out.
                if (c->colour == 0) {
                    painter.drawEllipse(QPointF(origin.x() + c->x * sx, origin.y() + c->y * sy),
                        c->diameter * sx / 2,
                        c->diameter * sy / 2);
                }
            }
        }));
    }
    if (withText) {
        PreparedObject caption;
        caption.kind = PreparedObject::Text;
        caption.name = name();
        // The caption sits directly under the bar area across the full width, in the textHeight
        // band reserved above.
        caption.rect = QRectF(left(), top() + barArea.bottom(), size.width(), textHeight);
        caption.lines = {readable};
        caption.lineHeight = lineHeight;
        caption.font = font;
        caption.textColor = m_color;
        caption.hAlign = 1;
        out.append(caption);
    }
    // The item never grows: both paths return its own height.
    return height();
}

} // namespace Report
