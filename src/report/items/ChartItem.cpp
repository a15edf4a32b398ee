/*
 * Builds bar, line and pie charts from either a fixed value list or the rows of a data source.
 * compile resolves the label and value fields when a source is named. points then folds the data
 * into ordered label/sum pairs, capped at MaxPoints labels. produce paints those pairs into a
 * single recorded drawing whose text lists the title and each pair. The chart never grows: produce
 * always returns the item's own height.
 */
#include "report/items/ChartItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"
#include "report/prepared/TextMetrics.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report
{

ChartItem::ChartItem(QObject* parent)
    : Item(parent)
{
    setWidth(80);
    setHeight(50);
}

QString ChartItem::kind() const
{
    return u"Chart"_s;
}

QString DBChartItem::kind() const
{
    return u"DBChart"_s;
}

ChartItem::ChartType ChartItem::chartType() const
{
    return m_chartType;
}

void ChartItem::setChartType(ChartType type)
{
    m_chartType = type;
}

QString ChartItem::title() const
{
    return m_title;
}

void ChartItem::setTitle(const QString& title)
{
    m_title = title;
}

QString ChartItem::values() const
{
    return m_values;
}

void ChartItem::setValues(const QString& values)
{
    m_values = values;
}

QString ChartItem::dataSource() const
{
    return m_dataSource;
}

void ChartItem::setDataSource(const QString& name)
{
    // Names are trimmed, so a field or source name made only of spaces counts as empty in compile.
    m_dataSource = name.trimmed();
}

QString ChartItem::labelField() const
{
    return m_labelField;
}

void ChartItem::setLabelField(const QString& field)
{
    m_labelField = field.trimmed();
}

QString ChartItem::valueField() const
{
    return m_valueField;
}

void ChartItem::setValueField(const QString& field)
{
    m_valueField = field.trimmed();
}

bool ChartItem::showValues() const
{
    return m_showValues;
}

void ChartItem::setShowValues(bool on)
{
    m_showValues = on;
}

double ChartItem::fontSize() const
{
    return m_fontSize;
}

void ChartItem::setFontSize(double points)
{
    m_fontSize = std::clamp(points, 1.0, 72.0);
}

bool ChartItem::compile(CompileContext& context, QString* error)
{
    // Resetting first keeps fields resolved by an earlier compile from lingering after dataSource
    // is cleared.
    m_fields = SourceFields();
    // Without a source the fixed values string is used, so there is nothing to check.
    if (m_dataSource.isEmpty()) {
        return true;
    }
    if (m_valueField.isEmpty()) {
        if (error) {
            *error = u"%1：图表缺少数值字段"_s.arg(name());
        }
        return false;
    }
    // The label field comes first and the value field second, matching fields[0] and fields[1] in
    // points.
    return m_fields.resolve(context, name(), m_dataSource, {m_labelField, m_valueField}, error);
}

KeyedSums ChartItem::points(const EvalContext& context) const
{
    KeyedSums points;
    if (m_fields.source >= 0) {
        const int rows = context.sourceRowCount(m_fields.source);
        for (int row = 0; row < rows; ++row) {
            // A negative label index makes each row its own point, labelled by its 1-based row
            // number.
            const QString label = m_fields.fields[0] >= 0
                ? valueText(context.sourceValue(m_fields.source, row, m_fields.fields[0]))
                : QString::number(row + 1);
            // Rows with a label already seen keep adding to its sum even after the cap. Only new
            // labels past MaxPoints are dropped, so with 500 labels present a row with a 501st
            // label is ignored.
            if (points.keys.contains(label) || points.keys.size() < MaxPoints) {
                points.add(label, context.sourceValue(m_fields.source, row, m_fields.fields[1]).toDouble());
            }
        }
        return points;
    }
    // Fixed values are ';'-separated entries, and empty entries are skipped.
    const QStringList entries = m_values.split(u';', Qt::SkipEmptyParts);
    // Only the first MaxPoints entries are read, counting entries whose labels repeat.
    for (int i = 0; i < entries.size() && i < MaxPoints; ++i) {
        // The last '=' splits label from value, so "a=b=3" gives label "a=b" and value 3. An entry
        // without '=' is labelled with its 1-based position.
        const qsizetype equals = entries[i].lastIndexOf(u'=');
        const QString label = equals >= 0 ? entries[i].left(equals).trimmed() : QString::number(i + 1);
        const double value = (equals >= 0 ? entries[i].mid(equals + 1) : entries[i]).trimmed().toDouble();
        points.add(label, std::isfinite(value) ? value : 0);
    }
    return points;
}

/**
 * Draws the chart: the title on top, then bars or a line over a value axis from zero, or pie slices with a
 * legend. Values are printed when showValues is on.
 * @param context gives the data source's rows
 * @param out receives one Drawing object whose text lists the title and the "label: value" pairs
 * @return the item's height
 */
double ChartItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    const KeyedSums data = points(context);
    const QSizeF size = geometry().size();
    const QFont font = ItemDrawing::pointFont(QString(), m_fontSize);
    QFont titleFont = font;
    titleFont.setBold(true);
    const double lineHeight = TextMetrics::lineHeight(font);
    QStringList text;
    if (!m_title.isEmpty()) {
        text.append(m_title);
    }
    // The drawing's text mirrors the data: one "label: value" line per point after the title.
    for (int i = 0; i < data.keys.size(); ++i) {
        text.append(data.keys[i] + u": "_s + valueText(data.sums[i]));
    }
    const Qt::Alignment center = Qt::AlignCenter;
    out.append(ItemDrawing::record(*this, text.join(u'\n'), [&](QPainter& painter) {
        double top = 0.5;
        if (!m_title.isEmpty()) {
            ItemDrawing::drawText(
                painter, QRectF(0, top, size.width(), lineHeight * 1.2), titleFont, Qt::black, int(center), m_title);
            // The title band is 1.2 lines tall, and the chart starts after 1.3 lines, leaving a
            // small gap.
            top += lineHeight * 1.3;
        }
        const QRectF area(1, top, size.width() - 2, size.height() - top - 1);
        // No data, or an area of 2 or less on either side, leaves only the title.
        if (data.keys.isEmpty() || area.width() <= 2 || area.height() <= 2) {
            return;
        }
        if (m_chartType == Pie) {
            // Negative values count as 0 for pies, both in the total and in each sweep. If the
            // total is 0, every sweep is 0 and no slice shows.
            double total = 0;
            for (double v : data.sums) {
                total += std::max(0.0, v);
            }
            // The legend takes 40% of the width, up to 35. The pie is the largest square left of
            // it, centred vertically.
            const double legendWidth = std::min(area.width() * 0.4, 35.0);
            const double diameter = std::min(area.width() - legendWidth - 2, area.height());
            const QRectF pie(area.left(), area.top() + (area.height() - diameter) / 2, diameter, diameter);
            // Slices start at 90 degrees (the top) and use negative sweeps, which in Qt's angle
            // convention run clockwise. Example: values 3 and 5 give a total of 8 and sweeps of
            // 135 and 225 degrees.
            double start = 90;
            for (int i = 0; i < data.sums.size(); ++i) {
                const double sweep = total > 0 ? std::max(0.0, data.sums[i]) / total * 360 : 0;
                QPainterPath slice(pie.center());
                slice.arcTo(pie, start, -sweep);
                slice.closeSubpath();
                painter.fillPath(slice, ItemDrawing::paletteColor(i));
                painter.strokePath(slice, QPen(Qt::white, 0.2));
                start -= sweep;
                // Each legend row sits one line below the previous one, with a swatch in its
                // slice's colour.
                const QRectF swatch(pie.right() + 2, area.top() + i * lineHeight, 2.5, lineHeight * 0.7);
                painter.fillRect(swatch, ItemDrawing::paletteColor(i));
                const QString label = m_showValues ? data.keys[i] + u' ' + valueText(data.sums[i]) : data.keys[i];
                ItemDrawing::drawText(painter,
                    QRectF(swatch.right() + 1, swatch.top() - lineHeight * 0.15, legendWidth, lineHeight),
                    font,
                    Qt::black,
                    int(Qt::AlignLeft | Qt::AlignVCenter),
                    label);
            }
            return;
        }
        // Both bounds start at 0, so the value axis always includes zero, and an all-zero range is
        // forced to 1 to avoid dividing by zero. Example: values -2 and 6 give low -2 and high 6,
        // and zero sits a quarter of the plot height above its bottom.
        double high = 0;
        double low = 0;
        for (double v : data.sums) {
            high = std::max(high, v);
            low = std::min(low, v);
        }
        if (high - low <= 0) {
            high = low + 1;
        }
        // The plot leaves 1.2 lines at the bottom for the labels. When values are shown it also
        // leaves one line at the top, so the value over the highest point stays inside.
        const QRectF plot(area.left() + 1,
            area.top() + (m_showValues ? lineHeight : 0),
            area.width() - 2,
            area.height() - lineHeight * 1.2 - (m_showValues ? lineHeight : 0));
        auto yOf = [&](double v) { return plot.bottom() - (v - low) / (high - low) * plot.height(); };
        // Each point gets an equal slot; a bar fills the middle 70% of it, and a line point sits
        // at its centre.
        const double step = plot.width() / data.keys.size();
        painter.setPen(QPen(Qt::black, 0.2));
        painter.drawLine(QPointF(plot.left(), yOf(0)), QPointF(plot.right(), yOf(0)));
        painter.drawLine(plot.topLeft(), plot.bottomLeft());
        QPolygonF line;
        for (int i = 0; i < data.keys.size(); ++i) {
            const double x = plot.left() + step * i;
            const double y = yOf(data.sums[i]);
            if (m_chartType == Bar) {
                // Starting at the higher of the value and zero, with the absolute difference as
                // height, lets negative bars hang below the axis.
                const QRectF bar(x + step * 0.15, std::min(y, yOf(0)), step * 0.7, std::abs(yOf(0) - y));
                painter.fillRect(bar, ItemDrawing::paletteColor(0));
            } else {
                line.append(QPointF(x + step / 2, y));
            }
            ItemDrawing::drawText(
                painter, QRectF(x, plot.bottom() + 0.3, step, lineHeight), font, Qt::black, int(center), data.keys[i]);
            if (m_showValues) {
                ItemDrawing::drawText(painter,
                    QRectF(x, y - lineHeight - 0.2, step, lineHeight),
                    font,
                    Qt::black,
                    int(center),
                    valueText(data.sums[i]));
            }
        }
        // The line is drawn only after all slots are placed, with a small dot on each point.
        if (m_chartType == Line) {
            painter.setPen(QPen(ItemDrawing::paletteColor(0), 0.5));
            painter.drawPolyline(line);
            painter.setBrush(ItemDrawing::paletteColor(0));
            for (const QPointF& p : std::as_const(line)) {
                painter.drawEllipse(p, 0.7, 0.7);
            }
        }
    }));
    return height();
}

} // namespace Report
