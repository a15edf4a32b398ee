/*
 * Builds a cross table from every row of a data source. compile checks that the row, column and
 * (for sums) value fields are named, then resolves them. produce sums the rows into per-row
 * totals, per-column totals and a cell table. It then emits one framed text object per cell,
 * placed from the item's top-left corner in a grid of a row-header column followed by equal-width
 * value columns. Its returned height covers all rows, and stretches lets the item grow with it.
 */
#include "report/items/CrossTabItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace Report
{

CrossTabItem::CrossTabItem(QObject* parent)
    : Item(parent)
{
    setWidth(90);
    setHeight(18);
}

QString CrossTabItem::kind() const
{
    return u"CrossTab"_s;
}

QString CrossTabItem::dataSource() const
{
    return m_dataSource;
}

void CrossTabItem::setDataSource(const QString& name)
{
    m_dataSource = name.trimmed();
}

QString CrossTabItem::rowField() const
{
    return m_rowField;
}

void CrossTabItem::setRowField(const QString& field)
{
    // Field names are trimmed, so a name made only of spaces counts as empty in compile.
    m_rowField = field.trimmed();
}

QString CrossTabItem::columnField() const
{
    return m_columnField;
}

void CrossTabItem::setColumnField(const QString& field)
{
    m_columnField = field.trimmed();
}

QString CrossTabItem::valueField() const
{
    return m_valueField;
}

void CrossTabItem::setValueField(const QString& field)
{
    m_valueField = field.trimmed();
}

CrossTabItem::Summary CrossTabItem::summary() const
{
    return m_summary;
}

void CrossTabItem::setSummary(Summary summary)
{
    m_summary = summary;
}

bool CrossTabItem::showTotals() const
{
    return m_showTotals;
}

void CrossTabItem::setShowTotals(bool on)
{
    m_showTotals = on;
}

QString CrossTabItem::displayFormat() const
{
    return m_displayFormat;
}

void CrossTabItem::setDisplayFormat(const QString& format)
{
    m_displayFormat = format;
}

double CrossTabItem::rowHeaderWidth() const
{
    return m_rowHeaderWidth;
}

void CrossTabItem::setRowHeaderWidth(double mm)
{
    m_rowHeaderWidth = std::clamp(mm, 1.0, 1000.0);
}

double CrossTabItem::cellWidth() const
{
    return m_cellWidth;
}

void CrossTabItem::setCellWidth(double mm)
{
    m_cellWidth = std::clamp(mm, 1.0, 1000.0);
}

double CrossTabItem::rowHeight() const
{
    return m_rowHeight;
}

void CrossTabItem::setRowHeight(double mm)
{
    m_rowHeight = std::clamp(mm, 1.0, 100.0);
}

double CrossTabItem::fontSize() const
{
    return m_fontSize;
}

void CrossTabItem::setFontSize(double points)
{
    m_fontSize = std::clamp(points, 1.0, 72.0);
}

bool CrossTabItem::compile(CompileContext& context, QString* error)
{
    // A value field is needed only for Sum; with Count each row adds 1, and the value field may
    // stay empty.
    if (m_rowField.isEmpty() || m_columnField.isEmpty() || (m_summary == Sum && m_valueField.isEmpty())) {
        if (error) {
            *error = u"%1：交叉表缺少行、列或数值字段"_s.arg(name());
        }
        return false;
    }
    // The order row, column, value fixes fields[0], fields[1] and fields[2] in produce.
    return m_fields.resolve(context, name(), m_dataSource, {m_rowField, m_columnField, m_valueField}, error);
}

/**
 * Folds all rows of the data source into the table and lays it out as framed text cells: the header row, one
 * row per row key, and the totals row and column when switched on.
 * @param context gives the source's rows
 * @param out receives the cells
 * @return the table's height (at least the item's)
 */
double CrossTabItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    KeyedSums rowTotals;
    KeyedSums columnTotals;
    QHash<QString, double> cells; // row key + U+001F + column key
    const int rows = context.sourceRowCount(m_fields.source);
    for (int row = 0; row < rows; ++row) {
        const QString rowKey = valueText(context.sourceValue(m_fields.source, row, m_fields.fields[0]));
        const QString columnKey = valueText(context.sourceValue(m_fields.source, row, m_fields.fields[1]));
        // Rows whose column key would be a new column past MaxColumns are left out of everything,
        // row totals included, so a row key seen only in such rows gets no row.
        if (!columnTotals.keys.contains(columnKey) && columnTotals.keys.size() >= MaxColumns) {
            continue; // a column per distinct value would not fit any page
        }
        const double value =
            m_summary == Count ? 1 : context.sourceValue(m_fields.source, row, m_fields.fields[2]).toDouble();
        // The same value feeds the row total, the column total and the cell, so the row totals and
        // the column totals add up to the same grand total.
        rowTotals.add(rowKey, value);
        columnTotals.add(columnKey, value);
        // Keys are joined by a control character, so pairs like ("ab","c") and ("a","bc") stay
        // distinct.
        cells[rowKey + QChar(0x1f) + columnKey] += value;
    }
    const QFont font = ItemDrawing::pointFont(QString(), m_fontSize);
    const double lineHeight = TextMetrics::lineHeight(font);
    auto addCell = [&](double x, double y, double w, const QString& text, int hAlign, bool bold) {
        PreparedObject object;
        object.kind = PreparedObject::Text;
        object.name = name();
        // Cell offsets are relative to the item's top-left, and every cell is m_rowHeight tall.
        object.rect = QRectF(left() + x, top() + y, w, m_rowHeight);
        object.font = font;
        object.font.setBold(bold);
        object.lineHeight = lineHeight;
        object.lines = {text};
        // Only cells holding a number are passed to fitCell; header text is left as it is.
        if (TextMetrics::holdsNumber(text)) {
            TextMetrics::fitCell(object, text, false);
        }
        object.hAlign = hAlign;
        object.vAlign = 1;
        object.frame = 0xF;
        object.penWidth = 0.2;
        out.append(object);
    };
    auto number = [&](double value) {
        // Counts are passed as qint64 rather than double, so the display format receives an
        // integer.
        return formatValue(m_summary == Count ? QVariant(qint64(value)) : QVariant(value), m_displayFormat);
    };
    const QString corner = m_rowField + u" \\ "_s + m_columnField;
    addCell(0, 0, m_rowHeaderWidth, corner, 0, true);
    double x = m_rowHeaderWidth;
    for (const QString& key : std::as_const(columnTotals.keys)) {
        addCell(x, 0, m_cellWidth, key, 1, true);
        x += m_cellWidth;
    }
    if (m_showTotals) {
        addCell(x, 0, m_cellWidth, u"合计"_s, 1, true);
    }
    double y = m_rowHeight;
    for (int r = 0; r < rowTotals.keys.size(); ++r) {
        const QString& rowKey = rowTotals.keys[r];
        addCell(0, y, m_rowHeaderWidth, rowKey, 0, true);
        x = m_rowHeaderWidth;
        for (const QString& columnKey : std::as_const(columnTotals.keys)) {
            const auto it = cells.constFind(rowKey + QChar(0x1f) + columnKey);
            // A row/column pair with no rows prints an empty cell rather than 0.
            addCell(x, y, m_cellWidth, it == cells.constEnd() ? QString() : number(*it), 2, false);
            x += m_cellWidth;
        }
        if (m_showTotals) {
            addCell(x, y, m_cellWidth, number(rowTotals.sums[r]), 2, true);
        }
        y += m_rowHeight;
    }
    if (m_showTotals) {
        addCell(0, y, m_rowHeaderWidth, u"合计"_s, 0, true);
        x = m_rowHeaderWidth;
        // The grand total is the sum of the column totals.
        double all = 0;
        for (double sum : std::as_const(columnTotals.sums)) {
            addCell(x, y, m_cellWidth, number(sum), 2, true);
            x += m_cellWidth;
            all += sum;
        }
        addCell(x, y, m_cellWidth, number(all), 2, true);
        y += m_rowHeight;
    }
    // Example: 4 row keys with totals on and a row height of 6 give 6 rows and y = 36, which
    // exceeds the default height of 18 and is returned. With no rows and totals on, the header and
    // totals rows give 12, so the item's height of 18 is returned.
    return std::max(height(), y);
}

// Reports that the item can grow, since produce may return more than its own height.
bool CrossTabItem::stretches() const
{
    return true;
}

} // namespace Report
