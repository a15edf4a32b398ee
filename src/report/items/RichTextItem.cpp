/*
 * Turns HTML containing bracketed expressions into a recorded drawing. compile splits m_html into
 * alternating literal and expression parts. produce evaluates each expression, escapes its text
 * and rebuilds the HTML. It then lays the HTML out in a document that loads no resources, at 96
 * dpi with every font size converted to pixels. Finally it records the document drawn at mm scale
 * as one prepared object. When m_parts is empty, produce uses m_html unchanged.
 */
#include "report/items/RichTextItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// The layout resolution: 96 pixels per inch, about 3.78 pixels per mm.
constexpr double LayoutDpi = 96;

/// A document that never reads resources: template text must not pull files from the disk.
class SealedDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    // Every image, stylesheet or other resource request gets an empty value, so nothing outside
    // the HTML text is read.
    QVariant loadResource(int type, const QUrl& name) override
    {
        Q_UNUSED(type);
        Q_UNUSED(name);
        return {};
    }
};

int pixelsOf(double points)
{
    // Converts points to whole pixels at 96 dpi, never below 1. For example, 10 pt is 13.33 and
    // rounds to 13, while 0.2 pt is 0.27, rounds to 0 and is raised to 1.
    return std::max(1, int(std::lround(points * LayoutDpi / 72)));
}

/// Point sizes become pixel sizes at the layout resolution: a recorded drawing replays pixel-sized fonts at
/// the same size on every device, point-sized ones are resized for the target's resolution.
void usePixelSizes(QTextDocument& document)
{
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes; // applied afterwards: changing formats merges fragments under the iterator
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            const double points = format.fontPointSize();
            // fontPointSize is 0 for fragments with no explicit size; these keep the document's
            // default font, which is already pixel-sized.
            if (points > 0) {
                format.clearProperty(QTextFormat::FontPointSize);
                // For example, a 12 pt fragment becomes 16 px.
                format.setProperty(QTextFormat::FontPixelSize, pixelsOf(points));
                changes.append({fragment.position(), fragment.length(), format});
            }
        }
    }
    for (const Change& change : std::as_const(changes)) {
        QTextCursor cursor(&document);
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
}

} // namespace

RichTextItem::RichTextItem(QObject* parent)
    : Item(parent)
{
    setWidth(80);
    setHeight(20);
}

RichTextItem::~RichTextItem() = default;

QString RichTextItem::kind() const
{
    return u"RichText"_s;
}

QString RichTextItem::html() const
{
    return m_html;
}

void RichTextItem::setHtml(const QString& html)
{
    m_html = html;
}

bool RichTextItem::compile(CompileContext& context, QString* error)
{
    m_parts.clear();
    qsizetype pos = 0;
    // For example, "Hi [A] x" gives the parts "Hi ", expression A and " x". A '[' inside brackets
    // is kept as part of the expression text.
    while (pos < m_html.size()) {
        const qsizetype open = m_html.indexOf(u'[', pos);
        if (open < 0) {
            // There are no more brackets, so the rest of the HTML is one literal.
            m_parts.append({m_html.mid(pos), nullptr});
            break;
        }
        // A '[' with no later ']' fails the whole compile.
        const qsizetype close = m_html.indexOf(u']', open);
        if (close < 0) {
            if (error) {
                *error = u"%1：表达式缺少 ]"_s.arg(name());
            }
            return false;
        }
        m_parts.append({m_html.mid(pos, open - pos), nullptr});
        QString why;
        auto expression = Expression::compile(m_html.mid(open + 1, close - open - 1), context, &why);
        if (!expression) {
            if (error) {
                *error = u"%1：%2"_s.arg(name(), why);
            }
            return false;
        }
        m_parts.append({QString(), expression});
        pos = close + 1;
    }
    return true;
}

double RichTextItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    QString html;
    if (m_parts.isEmpty()) {
        html = m_html;
    }
    for (const Part& part : m_parts) {
        // Values are escaped so that characters such as < or & in data appear as text rather than
        // becoming markup; literal parts stay as HTML.
        html += part.expression ? valueText(part.expression->evaluate(context)).toHtmlEscaped() : part.literal;
    }
    // Laid out at 96 dpi on an image of that resolution, so that point sizes mean the same on every device.
    static QImage layoutDevice = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        // 96 / 0.0254 gives about 3779 dots per metre on both axes.
        image.setDotsPerMeterX(int(LayoutDpi / 0.0254));
        image.setDotsPerMeterY(int(LayoutDpi / 0.0254));
        return image;
    }();
    SealedDocument document;
    document.documentLayout()->setPaintDevice(&layoutDevice);
    // With no margin, the text starts at the item's top-left corner.
    document.setDocumentMargin(0);
    QFont base = ItemDrawing::pointFont(QString(), 10);
    // The default 10 pt font is given as 13 px, the same conversion that usePixelSizes applies to
    // explicit sizes.
    base.setPixelSize(pixelsOf(10));
    document.setDefaultFont(base);
    document.setHtml(html);
    // Must come after setHtml, because setHtml replaces the character formats that this call
    // rewrites.
    usePixelSizes(document);
    // Converts the item width from mm to layout pixels so that wrapping matches the item: 80 mm
    // gives 80 × 96 / 25.4 ≈ 302.4 px.
    document.setTextWidth(width() * LayoutDpi / 25.4);
    out.append(ItemDrawing::record(*this, document.toPlainText(), [&](QPainter& painter) {
        // Scales layout pixels back to mm (about 0.265 mm per pixel), matching the item's geometry
        // in mm.
        painter.scale(25.4 / LayoutDpi, 25.4 / LayoutDpi);
        document.drawContents(&painter);
    }));
    return height();
}

} // namespace Report
