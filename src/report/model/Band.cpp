/*
 * Band stores a strip's layout and data-binding properties, with its name kept as the QObject
 * objectName. It owns its items both through the QObject parent link and through an ordered list.
 * insertItem reparents an item to the band before listing it, and takeItem undoes both steps. The
 * list order is the drawing order, and deletion follows Qt parent ownership.
 */
#include "report/model/Band.h"

#include "report/model/Item.h"

namespace Report
{

Band::Band(BandType type, QObject* parent)
    : QObject(parent)
    , m_type(type)
    , m_printOnEveryPage(type == ColumnHeader)
{
}

Band::~Band() = default; // items are children

QString Band::name() const
{
    return objectName();
}

void Band::setName(const QString& name)
{
    setObjectName(name);
}

Band::BandType Band::bandType() const
{
    return m_type;
}

void Band::setBandType(BandType type)
{
    // Changing the type later leaves printOnEveryPage as it was set at construction.
    m_type = type;
}

double Band::height() const
{
    return m_height;
}

void Band::setHeight(double mm)
{
    // Out-of-range heights are pinned: -3 becomes 0 and 6000 becomes 5000.
    m_height = std::clamp(mm, 0.0, 5000.0);
}

bool Band::stretch() const
{
    return m_stretch;
}

void Band::setStretch(bool on)
{
    m_stretch = on;
}

bool Band::startNewPage() const
{
    return m_startNewPage;
}

void Band::setStartNewPage(bool on)
{
    m_startNewPage = on;
}

bool Band::printOnEveryPage() const
{
    return m_printOnEveryPage;
}

void Band::setPrintOnEveryPage(bool on)
{
    m_printOnEveryPage = on;
}

QString Band::dataSource() const
{
    return m_dataSource;
}

void Band::setDataSource(const QString& name)
{
    m_dataSource = name;
}

Band::RecordRange Band::recordRange() const
{
    return m_recordRange;
}

void Band::setRecordRange(RecordRange range)
{
    m_recordRange = range;
}

QString Band::masterBand() const
{
    return m_masterBand;
}

void Band::setMasterBand(const QString& name)
{
    m_masterBand = name;
}

QString Band::masterFields() const
{
    return m_masterFields;
}

void Band::setMasterFields(const QString& fields)
{
    m_masterFields = fields;
}

QString Band::dataBand() const
{
    return m_dataBand;
}

void Band::setDataBand(const QString& name)
{
    m_dataBand = name;
}

QString Band::groupExpression() const
{
    return m_groupExpression;
}

void Band::setGroupExpression(const QString& expression)
{
    m_groupExpression = expression;
}

bool Band::isDataBand() const
{
    // Only the two data types count; group headers and footers do not.
    return m_type == MasterData || m_type == DetailData;
}

QList<Item*> Band::items() const
{
    return m_items;
}

void Band::addItem(Item* item)
{
    // Appending is an insert at the end, so the same duplicate check applies.
    insertItem(static_cast<int>(m_items.size()), item);
}

void Band::insertItem(int index, Item* item)
{
    // Only an item of this band can be in its list: loading a band of many items stays linear.
    if (!item || (item->parent() == this && m_items.contains(item))) {
        return;
    }
    // Reparenting makes the band the owner, taking the item from any previous parent.
    item->setParent(this);
    // Out-of-range indices are clamped: -5 inserts at the front, and 99 on a three-item list
    // appends.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), item);
}

void Band::takeItem(Item* item)
{
    // The parent is cleared only for an item the band actually listed; the caller owns it
    // afterwards.
    if (m_items.removeOne(item)) {
        item->setParent(nullptr);
    }
}

} // namespace Report
