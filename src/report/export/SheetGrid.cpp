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

/// Objects whose tops (or lefts) differ by less than this share a row (or column), in mm; objects overlapping by
/// no more than this stand one under the other.
constexpr double Tolerance = 1.0;

struct Cell {
    QRectF rect;
    SheetCell cell;
    bool title = false;
};

/// Bands that repeat on every page or close it; the sheet keeps the first page's headers and no footers.
bool leftOut(PreparedObject::Band band, bool firstPage)
{
    using Band = PreparedObject::Band;
    return band == Band::PageFooter || (!firstPage && (band == Band::PageHeader || band == Band::ColumnHeader));
}

/// The top of the row that @p objects[@p index] belongs to: a bar code's readable text, printed below its bars
/// under the bar code's name, belongs to the row where the bars start.
double rowTopOf(const QList<PreparedObject>& objects, qsizetype index)
{
    const PreparedObject& object = objects.at(index);
    double top = object.rect.top();
    for (qsizetype i = index - 1; i >= 0 && objects.at(i).name == object.name
         && (objects.at(i).kind == PreparedObject::Rect || objects.at(i).kind == PreparedObject::Drawing);
         --i) {
        top = std::min(top, objects.at(i).rect.top());
    }
    return top;
}

/// The text objects of a page, and the drawings (bar codes, rotated text) that carry their text.
QList<Cell> cellsOf(const PreparedPage& page, bool firstPage)
{
    QList<Cell> cells;
    for (qsizetype i = 0; i < page.objects.size(); ++i) {
        const PreparedObject& object = page.objects.at(i);
        if ((object.kind != PreparedObject::Text && object.kind != PreparedObject::Drawing)
            || leftOut(object.band, firstPage)) {
            continue;
        }
        const QString text = object.unwrappedText();
        if (!text.trimmed().isEmpty()) {
            QRectF rect = object.rect;
            rect.moveTop(rowTopOf(page.objects, i));
            cells.append(
                {rect, {text, object.value, object.valueFormat}, object.band == PreparedObject::Band::ReportTitle});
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
        pages.append(cellsOf(page, pages.isEmpty()));
        for (const Cell& cell : pages.constLast()) {
            if (!cell.title) {
                lefts.append(cell.rect.left());
            }
        }
    }
    std::sort(lefts.begin(), lefts.end());
    for (double left : std::as_const(lefts)) {
        if (grid.columnLefts.isEmpty() || left - grid.columnLefts.constLast() >= Tolerance) {
            grid.columnLefts.append(left);
        }
    }
    if (grid.columnLefts.isEmpty()) {
        grid.columnLefts.append(0); // a title alone
    }
    // A column reaches to the next one: objects that span several columns (group headers, subtotals across
    // the page) do not widen the one they start in.
    grid.columnWidths = QList<double>(grid.columnLefts.size(), 0.0);
    for (qsizetype c = 0; c + 1 < grid.columnLefts.size(); ++c) {
        grid.columnWidths[c] = grid.columnLefts[c + 1] - grid.columnLefts[c];
    }
    for (const QList<Cell>& cells : std::as_const(pages)) {
        int i = 0;
        while (i < cells.size()) {
            // Objects standing beside the row's objects (their spans overlap by more than the tolerance, as a bar
            // code inset from its band's top beside the record's memos) share its row; one starting at or below
            // the bottom of any of them is stacked under the row and starts the next.
            const double rowTop = cells[i].rect.top();
            double rowBottom = cells[i].rect.bottom();
            QList<Cell> row;
            while (i < cells.size()
                && (cells[i].rect.top() - rowTop < Tolerance || cells[i].rect.top() < rowBottom - Tolerance)) {
                rowBottom = std::min(rowBottom, cells[i].rect.bottom());
                row.append(cells[i++]);
            }
            std::stable_sort(
                row.begin(), row.end(), [](const Cell& a, const Cell& b) { return a.rect.left() < b.rect.left(); });
            QList<SheetCell> texts;
            const bool title = row.size() == 1 && row.first().title;
            for (const Cell& cell : std::as_const(row)) {
                const int column = title ? 0 : columnOf(grid.columnLefts, cell.rect.left());
                while (texts.size() <= column) {
                    texts.append(SheetCell());
                }
                int span = 1;
                while (!title && column + span < grid.columnLefts.size()
                    && grid.columnLefts[column + span] < cell.rect.right() - Tolerance) {
                    ++span;
                }
                if (!title && column + 1 == grid.columnLefts.size()) {
                    grid.columnWidths[column] = std::max(grid.columnWidths[column], cell.rect.width());
                }
                SheetCell& target = texts[column];
                if (target.text.isEmpty()) {
                    target = cell.cell;
                    target.span = span;
                } else {
                    // Two objects in one cell (overlapping memos) keep both texts.
                    target = {target.text + u' ' + cell.cell.text, QVariant(), QString()};
                }
            }
            grid.rows.append(texts);
            grid.titleRows.append(title);
        }
    }
    return grid;
}

bool sheetCode(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() < 2 || !std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isDigit(); })) {
        return false;
    }
    return trimmed.size() >= 12 || trimmed.front() == u'0';
}

bool sheetNumber(const QString& text, double* value)
{
    static const QRegularExpression number(u"^[+-]?(?:\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.\\d+)?$"_s);
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch() || sheetCode(trimmed)) {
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

QString excelDateFormat(const QString& qtPattern, bool withTime)
{
    if (qtPattern.trimmed().isEmpty()) {
        return withTime ? u"yyyy-mm-dd hh:mm:ss"_s : u"yyyy-mm-dd"_s;
    }
    QString out;
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) {
            out += u'"' + literal + u'"';
            literal.clear();
        }
    };
    for (qsizetype i = 0; i < qtPattern.size();) {
        const QChar c = qtPattern.at(i);
        qsizetype run = 1;
        while (i + run < qtPattern.size() && qtPattern.at(i + run) == c) {
            ++run;
        }
        if (c == u'\'') { // Qt's quoted text
            const qsizetype end = qtPattern.indexOf(u'\'', i + 1);
            literal += qtPattern.mid(i + 1, (end < 0 ? qtPattern.size() : end) - i - 1);
            i = end < 0 ? qtPattern.size() : end + 1;
            continue;
        }
        QString part;
        switch (c.unicode()) {
        case u'y':
        case u'd':
        case u's':
        case u'm': // minutes: Excel reads mm after an hour or before seconds as minutes
            part = QString(run, c);
            break;
        case u'M':
            part = QString(run, u'm');
            break;
        case u'H':
        case u'h':
            part = QString(std::min<qsizetype>(run, 2), u'h');
            break;
        case u'A':
        case u'a':
            if (i + 1 < qtPattern.size() && qtPattern.at(i + 1).toLower() == u'p') {
                part = u"AM/PM"_s;
                run = 2;
            }
            break;
        default:
            break;
        }
        if (part.isEmpty()) {
            if (c == u'-' || c == u'/' || c == u':' || c == u' ' || c == u'.') {
                flush();
                out += QString(run, c);
            } else {
                literal += QString(run, c);
            }
        } else {
            flush();
            out += part;
        }
        i += run;
    }
    flush();
    return out;
}

} // namespace Report
