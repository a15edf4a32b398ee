/*
 * Turns a grid item's settings into one framed text object per visible cell. Cells, sizes and
 * merges are all stored as delimited strings and parsed again on each use. cellRows splits the
 * cell text, shareEdges turns sizes into edge positions, and mergeAreas turns the merge specs into
 * non-overlapping rectangles. compile() fills m_compiled row by row, one template per cell in
 * rowCount x columnCount. produce() uses those templates and shows the raw designed text for any
 * cell without one.
 */
#include "report/items/GridItem.h"

#include "report/expr/Expression.h"
#include "report/items/ItemDrawing.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"

#include <QRect>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// Rows are split on LF and cells on tab, and empty parts are kept. So "a\tb\n\nc" gives
// [[a,b],[""],[c]], and an empty text gives one row holding one empty cell.
QList<QStringList> cellRows(const QString& cells)
{
    QString normalized = cells;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    QList<QStringList> rows;
    for (const QString& row : normalized.split(u'\n')) {
        rows.append(row.split(u'\t'));
    }
    return rows;
}

/// The merged areas, clipped to the grid; overlapping areas after the first are dropped.
QList<QRect> mergeAreas(const QString& merges, int rows, int columns)
{
    QList<QRect> areas;
    for (const QString& spec : merges.split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = spec.split(u',');
        if (parts.size() != 4) {
            continue;
        }
        // QRect takes x, y, width, height, so the spec "row,column,rows,columns" is reordered:
        // "1,2,2,3" becomes QRect(2,1,3,2), which is columns 2..4 of rows 1..2.
        QRect area(parts[1].trimmed().toInt(),
            parts[0].trimmed().toInt(),
            parts[3].trimmed().toInt(),
            parts[2].trimmed().toInt());
        // Clipping to the grid shrinks an area that runs past the edge. An area lying wholly
        // outside becomes empty and fails the size test below.
        area = area.intersected(QRect(0, 0, columns, rows));
        // Only areas already kept are compared, so of two overlapping specs the earlier one wins.
        const bool overlaps =
            std::any_of(areas.cbegin(), areas.cend(), [&](const QRect& a) { return a.intersects(area); });
        // An area of one cell, or an empty one, merges nothing and is skipped.
        if (area.width() * area.height() > 1 && !overlaps) {
            areas.append(area);
        }
    }
    return areas;
}

} // namespace

// Example: sizes "20;;30", count 4, total 100. Parts 1 and 3 are open, used is 50 and share is 25,
// so the edges are 0, 20, 45, 75, 100.
QList<double> shareEdges(const QString& sizes, int count, double total)
{
    const QStringList listed = sizes.split(u';');
    // A value of -1 marks a part with no listed size.
    QList<double> size(count, -1);
    double used = 0;
    int open = 0;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const double value = listed.value(i).trimmed().toDouble(&ok);
        // Text that is not a number, zero, negative, infinite or NaN all leave the part open. So
        // do positions past the end of the list.
        if (ok && value > 0 && std::isfinite(value)) {
            size[i] = value;
            used += value;
        } else {
            ++open;
        }
    }
    // When the listed sizes exceed the total, open parts get 0, and the last edge then lies beyond
    // the total.
    const double share = open > 0 ? std::max(0.0, total - used) / open : 0;
    QList<double> edges {0};
    for (int i = 0; i < count; ++i) {
        edges.append(edges.constLast() + (size[i] >= 0 ? size[i] : share));
    }
    return edges;
}

GridItem::GridItem(QObject* parent)
    : Item(parent)
{
    // A new grid starts 90 wide and 24 high, and its three by three cells share that space.
    setWidth(90);
    setHeight(24);
}

GridItem::~GridItem() = default;

QString GridItem::kind() const
{
    return u"Grid"_s;
}

int GridItem::rowCount() const
{
    return m_rowCount;
}

void GridItem::setRowCount(int rows)
{
    // Counts are kept within 1..MaxRows, and the same holds for columns below.
    m_rowCount = std::clamp(rows, 1, MaxRows);
}

int GridItem::columnCount() const
{
    return m_columnCount;
}

void GridItem::setColumnCount(int columns)
{
    m_columnCount = std::clamp(columns, 1, MaxColumns);
}

QString GridItem::cells() const
{
    return m_cells;
}

void GridItem::setCells(const QString& cells)
{
    m_cells = cells;
}

QString GridItem::columnWidths() const
{
    return m_columnWidths;
}

void GridItem::setColumnWidths(const QString& widths)
{
    m_columnWidths = widths;
}

QString GridItem::rowHeights() const
{
    return m_rowHeights;
}

void GridItem::setRowHeights(const QString& heights)
{
    m_rowHeights = heights;
}

QString GridItem::merges() const
{
    return m_merges;
}

void GridItem::setMerges(const QString& merges)
{
    m_merges = merges;
}

QString GridItem::fontName() const
{
    return m_fontName;
}

void GridItem::setFontName(const QString& name)
{
    m_fontName = name;
}

double GridItem::fontSize() const
{
    return m_fontSize;
}

void GridItem::setFontSize(double points)
{
    // The point size is clamped to 1..200.
    m_fontSize = std::clamp(points, 1.0, 200.0);
}

double GridItem::borderWidth() const
{
    return m_borderWidth;
}

void GridItem::setBorderWidth(double mm)
{
    // A width of 0 turns the cell frames off in produce().
    m_borderWidth = std::clamp(mm, 0.0, 10.0);
}

QColor GridItem::borderColor() const
{
    return m_borderColor;
}

void GridItem::setBorderColor(const QColor& color)
{
    m_borderColor = color;
}

int GridItem::hAlign() const
{
    return m_hAlign;
}

void GridItem::setHAlign(int align)
{
    // The alignment is clamped to 0..2, the three values named in the header.
    m_hAlign = std::clamp(align, 0, 2);
}

QString GridItem::cell(int row, int column) const
{
    // The whole text is parsed on each call. A row or column past the stored text gives an empty
    // string.
    return cellRows(m_cells).value(row).value(column);
}

void GridItem::setCell(int row, int column, const QString& text)
{
    // Bounded by MaxRows and MaxColumns, not by rowCount and columnCount, so text can be stored
    // for cells outside the current grid.
    if (row < 0 || column < 0 || row >= MaxRows || column >= MaxColumns) {
        return;
    }
    QList<QStringList> rows = m_cells.isEmpty() ? QList<QStringList>() : cellRows(m_cells);
    // Missing rows and cells are padded with empty strings. For example, setCell(1, 2, "x") on "a"
    // gives "a\n\t\tx".
    while (rows.size() <= row) {
        rows.append(QStringList());
    }
    while (rows[row].size() <= column) {
        rows[row].append(QString());
    }
    rows[row][column] = text;
    QStringList lines;
    for (const QStringList& cells : std::as_const(rows)) {
        lines.append(cells.join(u'\t'));
    }
    m_cells = lines.join(u'\n');
}

bool GridItem::compile(CompileContext& context, QString* error)
{
    // Old templates are dropped first. On a failure the list holds only the cells compiled before
    // it, and produce() shows raw text for the rest.
    m_compiled.clear();
    const QList<QStringList> rows = cellRows(m_cells);
    for (int r = 0; r < m_rowCount; ++r) {
        for (int c = 0; c < m_columnCount; ++c) {
            QString why;
            // Cells missing from the text compile as empty strings, so each cell in range gets a
            // template.
            auto compiled = TextTemplate::compile(rows.value(r).value(c), context, &why);
            if (!compiled) {
                if (error) {
                    *error = u"%1（第 %2 行第 %3 列）：%4"_s.arg(name()).arg(r + 1).arg(c + 1).arg(why);
                }
                return false;
            }
            m_compiled.append(compiled);
        }
    }
    return true;
}

/**
 * Lays the cells out as framed text objects; a merged area becomes one cell, the cells it covers print nothing.
 * @param context the values of the record being printed
 * @param out receives one text object per visible cell
 * @return the item's height
 */
double GridItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    // Edges are computed again from the current width and height on every call, so resizing the
    // item needs no recompile.
    const QList<double> xs = shareEdges(m_columnWidths, m_columnCount, width());
    const QList<double> ys = shareEdges(m_rowHeights, m_rowCount, height());
    const QList<QRect> merged = mergeAreas(m_merges, m_rowCount, m_columnCount);
    const QFont font = ItemDrawing::pointFont(m_fontName, m_fontSize);
    const double lineHeight = TextMetrics::lineHeight(font);
    for (int r = 0; r < m_rowCount; ++r) {
        for (int c = 0; c < m_columnCount; ++c) {
            QRect span(c, r, 1, 1);
            bool covered = false;
            // Kept areas never overlap, so at most one contains the cell. Only the area's top-left
            // cell prints, and it takes the whole area as its span.
            for (const QRect& area : merged) {
                if (area.contains(c, r)) {
                    covered = area.topLeft() != QPoint(c, r);
                    span = area;
                }
            }
            if (covered) {
                continue;
            }
            // Row-major index. value() gives a null pointer when compile() did not run or stopped
            // early, and the raw cell text is used then.
            const auto& compiled = m_compiled.value(r * m_columnCount + c);
            const QString text = compiled ? compiled->evaluate(context, QString()) : cell(r, c);
            PreparedObject object;
            object.kind = PreparedObject::Text;
            object.name = name();
            // QRect's right() is left + width - 1, so right() + 1 is the edge after the last
            // column. For the area QRect(2,1,3,2) the width is xs[5] - xs[2].
            object.rect = QRectF(left() + xs[span.left()],
                top() + ys[span.top()],
                xs[span.right() + 1] - xs[span.left()],
                ys[span.bottom() + 1] - ys[span.top()]);
            object.font = font;
            object.lineHeight = lineHeight;
            if (!text.isEmpty()) {
                // Empty cells skip fitting and keep the grid font.
                TextMetrics::fitCell(object, text, true);
            }
            object.hAlign = m_hAlign;
            object.vAlign = 1;
            // The frame is set only when there is a border width to draw with.
            object.frame = m_borderWidth > 0 ? 0xF : 0;
            object.penWidth = m_borderWidth;
            object.penColor = m_borderColor;
            out.append(object);
        }
    }
    // Cells never grow, so the item always reports its designed height.
    return height();
}

} // namespace Report
