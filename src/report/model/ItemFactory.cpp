/*
 * Process-wide registry that maps lower-cased kind names to a display name and a creator function,
 * so every lookup ignores case ("memo" finds "Memo"). kinds() returns the spellings as registered,
 * ordered by their lower-case keys because QMap keeps keys sorted.
 */
#include "report/model/ItemFactory.h"

#include <QMap>

namespace Report
{

namespace
{

struct Kind {
    QString displayName;
    ItemFactory::Creator creator;
};

/// Keyed by the lower-case kind; keeps the spelling of registration for kinds().
QMap<QString, std::pair<QString, Kind>>& registry()
{
    // A function-local static is built on first use, so registering from another static
    // initializer still finds it constructed.
    static QMap<QString, std::pair<QString, Kind>> kinds;
    return kinds;
}

} // namespace

namespace ItemFactory
{

void registerKind(const QString& kind, const QString& displayName, Creator creator)
{
    // Inserting under an existing lower-case key replaces the creator, the display name and the
    // stored spelling.
    registry().insert(kind.toLower(), {kind, Kind {displayName, std::move(creator)}});
}

Item* create(const QString& kind)
{
    const auto it = registry().constFind(kind.toLower());
    // An unknown kind yields nullptr without calling any creator; the caller owns a created item.
    return it == registry().constEnd() ? nullptr : it->second.creator();
}

bool contains(const QString& kind)
{
    return registry().contains(kind.toLower());
}

QStringList kinds()
{
    QStringList names;
    // Iterates in lower-case key order; as_const keeps the iteration read-only.
    for (const auto& entry : std::as_const(registry())) {
        names.append(entry.first);
    }
    return names;
}

QString displayName(const QString& kind)
{
    const auto it = registry().constFind(kind.toLower());
    return it == registry().constEnd() ? QString() : it->second.displayName;
}

} // namespace ItemFactory

} // namespace Report
