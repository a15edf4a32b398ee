#include "data/parcel/TQBParcel.h"

#include "data/common/ByteStream.h"
#include "data/dataset/TClientDataSet.h"

#include <QFile>
#include <QSaveFile>
#include <cstring>

// Stored form (little-endian): "KQBP", u16 version, u16 0, u32 item count, then per item: u8 type,
// u32 name bytes, UTF-8 name, and the value: i64 (Integer), u8 (Boolean), u32 bytes + UTF-8 (Text),
// u32 bytes + binary data-set packet (DataSet). Nothing may follow the last item.

namespace
{

constexpr char kMagic[4] = {'K', 'Q', 'B', 'P'};
constexpr quint16 kVersion = 1;
// The smallest item: type, name length, one name byte, one boolean byte.
constexpr qsizetype kMinItemSize = 1 + 4 + 1 + 1;
// A parcel file larger than this is not ours (a data set of a million rows stays far below).
constexpr qint64 kMaxFileSize = qint64(1) << 31;

bool skipMagic(ByteReader& reader)
{
    const char* magic = reader.take(4);
    return magic && std::memcmp(magic, kMagic, 4) == 0;
}

} // namespace

void TQBParcel::clear()
{
    m_items.clear();
}

namespace
{

void putItem(QList<TQBParcel::Item>& items,
    const QString& name,
    TQBParcel::ItemType type,
    const QVariant& value,
    const TClientDataSet* dataSet = nullptr)
{
    for (TQBParcel::Item& item : items) {
        if (item.name.compare(name, Qt::CaseInsensitive) == 0) {
            item.type = type;
            item.value = value;
            item.dataSet = dataSet;
            return;
        }
    }
    items.append(TQBParcel::Item {name, type, value, dataSet});
}

} // namespace

void TQBParcel::putInteger(const QString& name, qint64 value)
{
    putItem(m_items, name, ItemType::Integer, QVariant(value));
}

void TQBParcel::putBoolean(const QString& name, bool value)
{
    putItem(m_items, name, ItemType::Boolean, QVariant(value));
}

void TQBParcel::putText(const QString& name, const QString& value)
{
    putItem(m_items, name, ItemType::Text, QVariant(value));
}

void TQBParcel::putDataSet(const QString& name, const TClientDataSet& dataSet)
{
    putItem(m_items, name, ItemType::DataSet, QVariant(dataSet.data()));
}

void TQBParcel::putDataSetRef(const QString& name, const TClientDataSet& dataSet)
{
    putItem(m_items, name, ItemType::DataSet, QVariant(), &dataSet);
}

namespace
{

const TQBParcel::Item* findItem(const QList<TQBParcel::Item>& items, const QString& name)
{
    for (const TQBParcel::Item& item : items) {
        if (item.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

qint64 TQBParcel::getInteger(const QString& name) const
{
    const Item* item = findItem(m_items, name);
    return item ? item->value.toLongLong() : 0;
}

bool TQBParcel::getBoolean(const QString& name) const
{
    const Item* item = findItem(m_items, name);
    return item ? item->value.toBool() : false;
}

QString TQBParcel::getText(const QString& name) const
{
    const Item* item = findItem(m_items, name);
    return item ? item->value.toString() : QString();
}

/// Loads the data-set item @p name into @p target.
/// @return false, leaving @p target as it was, when the item is absent, empty, not a data set or damaged
bool TQBParcel::getDataSet(const QString& name, TClientDataSet& target) const
{
    const Item* item = findItem(m_items, name);
    if (!item || item->type != ItemType::DataSet) {
        return false;
    }
    const QByteArray packet = item->dataSet ? item->dataSet->data() : item->value.toByteArray();
    if (packet.isEmpty()) {
        return false;
    }
    return target.loadPacket(packet);
}

bool TQBParcel::contains(const QString& name) const
{
    return findItem(m_items, name) != nullptr;
}

const QList<TQBParcel::Item>& TQBParcel::items() const
{
    return m_items;
}

// Hands the serialised parcel to @p sink piece by piece: a data set's packet goes as it is, not copied.
bool TQBParcel::writeTo(const std::function<bool(QByteArrayView)>& sink) const
{
    ByteWriter out;
    out.putBytes(kMagic, 4);
    out.put<quint16>(kVersion);
    out.put<quint16>(0);
    out.put<quint32>(quint32(m_items.size()));
    for (const Item& item : m_items) {
        out.put<quint8>(quint8(item.type));
        out.putBlock(item.name.toUtf8());
        switch (item.type) {
        case ItemType::Integer:
            out.put<qint64>(item.value.toLongLong());
            break;
        case ItemType::Boolean:
            out.put<quint8>(item.value.toBool() ? 1 : 0);
            break;
        case ItemType::Text:
            out.putBlock(item.value.toString().toUtf8());
            break;
        case ItemType::DataSet: {
            if (item.dataSet) {
                out.put<quint32>(quint32(item.dataSet->packetSize()));
                if (!sink(out.buffer()) || !item.dataSet->writePacket(sink)) {
                    return false;
                }
                out.buffer().clear();
                break;
            }
            const QByteArray packet = item.value.toByteArray();
            out.put<quint32>(quint32(packet.size()));
            if (!sink(out.buffer()) || !sink(packet)) {
                return false;
            }
            out.buffer().clear();
            break;
        }
        }
    }
    return sink(out.buffer());
}

QByteArray TQBParcel::toBytes() const
{
    QByteArray bytes;
    writeTo([&bytes](QByteArrayView piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

/// Replaces the items by those of a stored parcel. Every length is checked against the bytes left, so
/// damaged input cannot make it allocate more than the input's size.
/// @return false, leaving the parcel empty, when @p bytes is not a complete parcel of a known version
bool TQBParcel::loadFromBytes(const QByteArray& bytes)
{
    m_items.clear();
    ByteReader r(bytes);
    quint16 version = 0;
    quint16 reserved = 0;
    quint32 count = 0;
    if (!skipMagic(r) || !r.get(&version) || !r.get(&reserved) || version != kVersion || !r.get(&count)
        || qint64(count) * kMinItemSize > r.remaining()) {
        return false;
    }
    QList<Item> items;
    items.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        quint8 type = 0;
        QByteArray name;
        if (!r.get(&type) || !r.getBlock(&name) || name.isEmpty()) {
            return false;
        }
        Item item {QString::fromUtf8(name), ItemType::Text, QVariant()};
        switch (type) {
        case quint8(ItemType::Integer): {
            qint64 value = 0;
            if (!r.get(&value)) {
                return false;
            }
            item.type = ItemType::Integer;
            item.value = QVariant(value);
            break;
        }
        case quint8(ItemType::Boolean): {
            quint8 value = 0;
            if (!r.get(&value) || value > 1) {
                return false;
            }
            item.type = ItemType::Boolean;
            item.value = QVariant(value == 1);
            break;
        }
        case quint8(ItemType::Text): {
            QByteArray text;
            if (!r.getBlock(&text)) {
                return false;
            }
            item.value = QVariant(QString::fromUtf8(text));
            break;
        }
        case quint8(ItemType::DataSet): {
            QByteArray packet;
            if (!r.getBlock(&packet)) {
                return false;
            }
            item.type = ItemType::DataSet;
            item.value = QVariant(packet);
            break;
        }
        default:
            return false;
        }
        if (findItem(items, item.name)) {
            return false;
        }
        items.append(item);
    }
    if (r.remaining() != 0) {
        return false;
    }
    m_items = std::move(items);
    return true;
}

bool TQBParcel::writeToDevice(QIODevice& device) const
{
    return writeTo(
        [&device](QByteArrayView piece) { return device.write(piece.constData(), piece.size()) == piece.size(); });
}

/// Writes the stored form to @p path through a temporary file, so a failed write leaves no partial file.
/// @return false when the file cannot be written completely
bool TQBParcel::saveToFile(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!writeToDevice(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

/// @return false, leaving the parcel empty, when the file is missing, unreadable, too large or not a parcel
bool TQBParcel::loadFromFile(const QString& path)
{
    m_items.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return false;
    }
    return loadFromBytes(bytes);
}
