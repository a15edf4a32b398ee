#include "report/export/SheetGrid.h"

#include "report/prepared/PreparedReport.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

/// Objects whose tops (or lefts) differ by less than this share a row (or column), in mm.
constexpr double Tolerance = 1.0;

struct Cell {
    QRectF rect;
    QString text;
};

/// The text objects of a page, and the drawings (bar codes, rotated text) that carry their text.
QList<Cell> cellsOf(const PreparedPage& page)
{
    QList<Cell> cells;
    for (const PreparedObject& object : page.objects) {
        if (object.kind != PreparedObject::Text && object.kind != PreparedObject::Drawing) {
            continue;
        }
        const QString text = object.text();
        if (!text.trimmed().isEmpty()) {
            cells.append({object.rect, text});
        }
    }
    std::stable_sort(
        cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.rect.top() < b.rect.top(); });
    return cells;
}

int columnOf(const QList<double>& lefts, double left)
{
    const auto it = std::lower_bound(lefts.begin(), lefts.end(), left - Tolerance);
    return it == lefts.end() ? int(lefts.size()) - 1 : int(it - lefts.begin());
}

} // namespace

SheetGrid SheetGrid::build(const PreparedReport& report)
{
    SheetGrid grid;
    QList<QList<Cell>> pages;
    QList<double> lefts;
    for (const PreparedPage& page : report.pages()) {
        pages.append(cellsOf(page));
        for (const Cell& cell : pages.constLast()) {
            lefts.append(cell.rect.left());
        }
    }
    std::sort(lefts.begin(), lefts.end());
    for (double left : std::as_const(lefts)) {
        if (grid.columnLefts.isEmpty() || left - grid.columnLefts.constLast() >= Tolerance) {
            grid.columnLefts.append(left);
        }
    }
    for (const QList<Cell>& cells : std::as_const(pages)) {
        int i = 0;
        while (i < cells.size()) {
            const double rowTop = cells[i].rect.top();
            QList<Cell> row;
            while (i < cells.size() && cells[i].rect.top() - rowTop < Tolerance) {
                row.append(cells[i++]);
            }
            std::stable_sort(
                row.begin(), row.end(), [](const Cell& a, const Cell& b) { return a.rect.left() < b.rect.left(); });
            QStringList texts;
            for (const Cell& cell : std::as_const(row)) {
                const int column = columnOf(grid.columnLefts, cell.rect.left());
                while (texts.size() <= column) {
                    texts.append(QString());
                }
                // Two objects in one cell (overlapping memos) keep both texts.
                texts[column] = texts[column].isEmpty() ? cell.text : texts[column] + u' ' + cell.text;
            }
            grid.rows.append(texts);
        }
    }
    return grid;
}

bool sheetNumber(const QString& text, double* value)
{
    static const QRegularExpression number(u"^[+-]?(?:\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.\\d+)?$"_s);
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch()) {
        return false;
    }
    const qsizetype digits = trimmed.startsWith(u'-') || trimmed.startsWith(u'+') ? 1 : 0;
    if (trimmed.size() > digits + 1 && trimmed[digits] == u'0' && trimmed[digits + 1].isDigit()) {
        return false; // "007" is a code, not seven
    }
    QString plain = trimmed;
    plain.remove(u',');
    bool ok = false;
    const double parsed = plain.toDouble(&ok);
    const auto digitCount = std::count_if(plain.cbegin(), plain.cend(), [](QChar c) { return c.isDigit(); });
    if (!ok || !std::isfinite(parsed) || digitCount > 15) {
        return false; // long digit strings (order numbers) would lose digits as numbers
    }
    *value = parsed;
    return true;
}

} // namespace Report
