#pragma once

#include <QHash>
#include <QList>
#include <QVariant>
#include <vector>

namespace Report
{

class DataTree;
class EvalContext;
struct ExprNode;
enum class AggregateKind;

/// The rows a band's totals run over.
struct Scope {
    int source = -1; ///< the band's data source, -1 when no data is in scope
    QList<int> rows; ///< its rows in scope
    bool page = false; ///< page bands: other sources read their rows placed on the page
};

/// The totals of the bands being placed (Sum, Count, Avg, Min, Max): which rows are in scope for the band
/// in hand, and the rows placed on the current page for the bands that total a page.
class Totals
{
public:
    explicit Totals(const DataTree& tree);

    /// @return the scope of report bands: every row of the first master band
    Scope wholeScope() const;
    /// @return the scope of page bands: the rows of the first master band placed on the current page
    Scope pageScope() const;

    /// Puts @p scope in force for the band about to be produced. @return the scope it replaces
    Scope exchangeScope(Scope scope);
    /// A new page begins: no rows are placed on it yet.
    void clearPage();
    /// Row @p row of @p source was placed on the current page.
    void notePlaced(int source, int row);

    /// Evaluates @p argument (null for Count()) for every row in scope of @p sourceIndex (-1: the source of the
    /// band in scope) and folds the values; empty values do not count.
    /// @param cursor the current row per source; the source's entry moves while @p argument is evaluated
    ///               through @p context and is restored afterwards
    QVariant aggregate(AggregateKind kind,
        const ExprNode* argument,
        int sourceIndex,
        std::vector<int>& cursor,
        const EvalContext& context) const;

private:
    QList<int> rowsInScope(int source) const;

    const DataTree& m_tree;
    Scope m_scope;
    QHash<int, QList<int>> m_pageRows;
};

} // namespace Report
