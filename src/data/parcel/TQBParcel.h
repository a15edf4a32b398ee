#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class QIODevice;
class TClientDataSet;

/// A task parcel: named, typed items in insertion order, shared by Korvane (writer) and Tessling (reader).
///
/// Names compare ignoring case; putting an existing name replaces its value in place. The stored form is
/// versioned and is the same in both programs. Loading never throws: a missing file or bytes that are not
/// a parcel answer false and leave the parcel empty.
class TQBParcel
{
public:
    enum class ItemType {
        Integer,
        Boolean,
        Text,
        DataSet, ///< a client data set's packet (binary form)
    };

    struct Item {
        QString name;
        ItemType type = ItemType::Text;
        QVariant value; ///< qint64, bool, QString, or QByteArray (the packet); null for a referred data set
        const TClientDataSet* dataSet = nullptr; ///< the data set a putDataSetRef item refers to
    };

    void clear();

    void putInteger(const QString& name, qint64 value);
    void putBoolean(const QString& name, bool value);
    void putText(const QString& name, const QString& value);
    /// Stores the data set's packet under @p name.
    void putDataSet(const QString& name, const TClientDataSet& dataSet);
    /// As putDataSet, but the parcel only refers to @p dataSet and writes its packet straight from it, so a
    /// large set is never copied. @p dataSet must outlive the parcel and stay unchanged meanwhile.
    void putDataSetRef(const QString& name, const TClientDataSet& dataSet);

    /// Absent items read as 0, false, "" .
    qint64 getInteger(const QString& name) const;
    bool getBoolean(const QString& name) const;
    QString getText(const QString& name) const;
    /// Loads the item's packet into @p target. An absent or empty item leaves @p target untouched and
    /// answers false.
    bool getDataSet(const QString& name, TClientDataSet& target) const;

    bool contains(const QString& name) const;
    const QList<Item>& items() const;

    /// Serialised form (versioned).
    QByteArray toBytes() const;
    /// @return false (and an empty parcel) when @p bytes is not a parcel.
    bool loadFromBytes(const QByteArray& bytes);
    /// Writes the stored form to @p device piece by piece. @return false when a write fails.
    bool writeToDevice(QIODevice& device) const;
    /// Writes the stored form. @return false when the file cannot be written completely.
    bool saveToFile(const QString& path) const;
    /// @return false (and an empty parcel) when the file is missing, unreadable or not a parcel.
    bool loadFromFile(const QString& path);

private:
    /// Serialises the parcel into @p sink piece by piece. @return false as soon as @p sink does.
    bool writeTo(const std::function<bool(QByteArrayView)>& sink) const;

    QList<Item> m_items;
};
