/*
 * Works out which data rows a band's totals cover and folds expression values over them. The
 * layout puts a Scope in force with exchangeScope before producing a band and puts the returned
 * scope back afterwards. notePlaced records each placed row per source and clearPage empties that
 * record at a page break, so page scopes see only the current page's rows. aggregate asks
 * rowsInScope for a source's rows and evaluates the argument once per row by moving that source's
 * entry in the shared cursor.
 */
#include "report/render/Totals.h"

#include "data/dataset/TClientDataSet.h"
#include "report/expr/Expression.h"
#include "report/render/DataTree.h"

#include <utility>

namespace Report
{

Totals::Totals(const DataTree& tree)
    : m_tree(tree)
{
}

Scope Totals::wholeScope() const
{
    Scope scope;
    // With no master band there is no data, and the scope keeps source -1, which makes rowsInScope
    // return nothing.
    if (!m_tree.roots().isEmpty()) {
        scope.source = m_tree.roots().first()->source;
        scope.rows = m_tree.rowsOf(m_tree.roots().first());
    }
    return scope;
}

Scope Totals::pageScope() const
{
    Scope scope;
    scope.page = true;
    if (!m_tree.roots().isEmpty()) {
        scope.source = m_tree.roots().first()->source;
        // Only the first master's rows noted by notePlaced since the last clearPage; an empty list
        // when none were placed yet.
        scope.rows = m_pageRows.value(scope.source);
    }
    return scope;
}

Scope Totals::exchangeScope(Scope scope)
{
    return std::exchange(m_scope, std::move(scope));
}

void Totals::clearPage()
{
    m_pageRows.clear();
}

void Totals::notePlaced(int source, int row)
{
    m_pageRows[source].append(row);
}

QList<int> Totals::rowsInScope(int source) const
{
    QList<int> rows;
    // Four cases: no source, the scope's own source, any other source under a page scope (its
    // placed rows), and otherwise a detail source reached through master links or, failing that,
    // all of that source's rows.
    if (source < 0) {
        // no data in scope
    } else if (source == m_scope.source) {
        rows = m_scope.rows;
    } else if (m_scope.page) {
        rows = m_pageRows.value(source);
    } else {
        // A detail source below the scope's data: the detail rows of every row in scope, level by level.
        std::vector<const DataNode*> chain;
        // Walks up from the source's node towards the scope's source. Example: scope on source 0,
        // asking for source 2 whose master is 1 whose master is 0 gives chain [2, 1]; the reverse
        // walk expands rows of 0 into their detail rows in 1, then into theirs in 2.
        for (const DataNode* n = m_tree.nodeOfSource(source); n && n->master; n = n->master) {
            chain.push_back(n);
            if (n->master->source == m_scope.source) {
                break;
            }
        }
        if (!chain.empty() && chain.back()->master->source == m_scope.source) {
            rows = m_scope.rows;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                QList<int> next;
                for (int row : std::as_const(rows)) {
                    next += m_tree.detailRows(*it, row);
                }
                rows = next;
            }
        } else {
            // The source is not below the scope's data, so every record of that source counts.
            const TClientDataSet* data = m_tree.source(source).data;
            for (int row = 0; row < data->recordCount(); ++row) {
                rows.append(row);
            }
        }
    }
    return rows;
}

QVariant Totals::aggregate(AggregateKind kind,
    const ExprNode* argument,
    int sourceIndex,
    std::vector<int>& cursor,
    const EvalContext& context) const
{
    const int source = sourceIndex < 0 ? m_scope.source : sourceIndex;
    const QList<int> rows = rowsInScope(source);
    if (kind == AggregateKind::Count) {
        // Count needs no values: it counts every row in scope, empty ones included, and leaves the
        // cursor alone.
        return static_cast<int>(rows.size());
    }
    // The cursor entry is restored after the loop so expressions evaluated after the total still
    // read the band's current row.
    const int saved = source >= 0 ? cursor[size_t(source)] : -1;
    double sum = 0;
    double best = 0;
    int count = 0;
    for (int row : rows) {
        cursor[size_t(source)] = row;
        const QVariant value = Expression::evaluateNode(argument, context);
        if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())) {
            continue;
        }
        const double v = value.toDouble();
        sum += v;
        // The first counted value seeds best; example: values 5, empty, 3 give count 2, Sum 8, Avg
        // 4, Min 3, Max 5.
        if (count == 0 || (kind == AggregateKind::Min && v < best) || (kind == AggregateKind::Max && v > best)) {
            best = v;
        }
        ++count;
    }
    if (source >= 0) {
        cursor[size_t(source)] = saved;
    }
    switch (kind) {
    case AggregateKind::Sum:
        return sum;
    case AggregateKind::Avg:
        // No counted values: Avg gives 0.0, while Min and Max give a null value.
        return count ? QVariant(sum / count) : QVariant(0.0);
    case AggregateKind::Min:
    case AggregateKind::Max:
        return count ? QVariant(best) : QVariant();
    case AggregateKind::Count:
        break;
    }
    return {};
}

} // namespace Report
