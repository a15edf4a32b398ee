#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace Report
{

class Item;

/// Item kinds by name, filled by initItemKinds() (items/ItemKinds.h), so the serializer, the renderer and the
/// designer need no change for a new kind.
namespace ItemFactory
{

using Creator = std::function<Item*()>;

/// Registers (or replaces) a kind.
void registerKind(const QString& kind, const QString& displayName, Creator creator);
/// @return a new item of @p kind, or nullptr for an unknown kind.
Item* create(const QString& kind);
bool contains(const QString& kind);
QStringList kinds();
QString displayName(const QString& kind);

} // namespace ItemFactory

} // namespace Report
