/*
 * Resolves a list of field names of one data source into field indices, and accumulates per-key
 * sums and counts in the order keys first appear. Both are helpers for items that fold over all
 * rows of a source.
 */
#include "report/items/SourceTable.h"

#include "report/expr/Expression.h"

using namespace Qt::StringLiterals;

namespace Report
{

bool SourceFields::resolve(
    CompileContext& context, const QString& owner, const QString& sourceName, const QStringList& names, QString* error)
{
    fields.clear();
    // Reset first so that a failed or all-empty resolve leaves no stale source; each non-empty
    // name passes it to resolveField by pointer.
    source = -1;
    for (const QString& name : names) {
        int field = -1;
        if (!name.isEmpty()) {
            QString why;
            if (!context.resolveField(sourceName, name, &source, &field, &why)) {
                if (error) {
                    *error = u"%1：%2"_s.arg(owner, why);
                }
                return false;
            }
        }
        // Empty names append -1, so fields stays index-aligned with names.
        fields.append(field);
    }
    return true;
}

void KeyedSums::add(const QString& key, double value)
{
    // A linear search keeps keys in first-appearance order. For example, adding ("a",2), ("b",1),
    // ("a",3) gives keys a,b, sums 5,1 and counts 2,1.
    qsizetype index = keys.indexOf(key);
    if (index < 0) {
        keys.append(key);
        sums.append(0);
        counts.append(0);
        index = keys.size() - 1;
    }
    sums[index] += value;
    ++counts[index];
}

} // namespace Report
