#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Report
{

class CompileContext;
class EvalContext;

/// Fields of one data source that an item folds over all of the source's rows (cross tables, charts).
struct SourceFields {
    int source = -1;
    QList<int> fields; ///< in the order asked for; -1 for a field left empty

    /// Resolves @p names (empty names stay -1) of @p sourceName.
    /// @return false with a message naming @p owner and the unknown source or field.
    bool resolve(CompileContext& context,
        const QString& owner,
        const QString& sourceName,
        const QStringList& names,
        QString* error);
};

/// Values grouped by keys in order of first appearance.
struct KeyedSums {
    QStringList keys;
    QList<double> sums;
    QList<int> counts;

    void add(const QString& key, double value);
};

} // namespace Report
