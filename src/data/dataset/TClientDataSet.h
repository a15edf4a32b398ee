#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace DataSetStorage
{
struct Table;
}

/// Kinds of field a data set holds. The XML packet names are in brackets.
enum class FieldType {
    String, ///< text of at most size GBK bytes ("string")
    WideString, ///< text of at most size characters ("string.uni")
    SmallInt, ///< 16-bit integer ("i2")
    Integer, ///< 32-bit integer ("i4")
    LargeInt, ///< 64-bit integer ("i8")
    Float, ///< double ("r8")
    Currency, ///< double shown as money ("r8" with SUBTYPE="Money")
    Boolean, ///< ("boolean")
    Date, ///< ("date")
    Time, ///< ("time")
    DateTime, ///< ("dateTime")
    Memo, ///< long text ("bin.hex" with SUBTYPE="Text")
    Blob, ///< bytes ("bin.hex" with SUBTYPE="Binary")
};

/// One field definition. size is meaningful for String (GBK bytes) and WideString (characters); 0 means
/// no limit.
struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;
};

/// In-memory table with a cursor: the client data set of the class library, as both programs use it.
///
/// Rows hold typed values; value() of a null is an invalid QVariant, which reads as empty text, 0 or false.
/// Navigation follows the class library: recNo() is 1-based (0 when empty), bof() is true after first(),
/// eof() after last(), after next() past the last row and on an empty or closed set. Edits follow
/// append()/insert()/edit() ... post(); moving the cursor or starting another edit posts a pending one.
/// Methods that can fail answer false and fill the optional error text (the class library's exception
/// message for the same case); they never throw.
/// Not thread-safe: one thread at a time uses a data set.
class TClientDataSet
{
public:
    enum class State {
        Inactive,
        Browse,
        Edit,
        Insert,
    };

    TClientDataSet();
    TClientDataSet(const TClientDataSet& other); // deep copy: fields, rows, cursor, index
    TClientDataSet& operator=(const TClientDataSet& other);
    TClientDataSet(TClientDataSet&& other) noexcept;
    TClientDataSet& operator=(TClientDataSet&& other) noexcept;
    ~TClientDataSet();

    // --- structure ---------------------------------------------------------------------------
    /// Drops the fields and rows and closes the set.
    void clear();
    /// Adds a field definition; only while the set is closed. @return false when the name exists (any case).
    bool addFieldDef(const QString& name, FieldType type, int size = 0, QString* error = nullptr);
    QList<FieldDef> fieldDefs() const;
    int fieldCount() const;
    /// @return the index of the field named @p name ignoring case, or -1.
    int findField(const QString& name) const;
    /// Opens the set with the defined fields and no rows.
    bool createDataSet(QString* error = nullptr);

    // --- state -------------------------------------------------------------------------------
    bool active() const;
    State state() const;
    /// Closes the set, dropping a pending edit: rows are kept in memory, but navigation and values are
    /// unavailable until open().
    void close();
    void open();
    /// True when the set is closed or has no rows.
    bool isEmpty() const;

    // --- cursor ------------------------------------------------------------------------------
    int recordCount() const;
    /// 1-based number of the current record in the current order; 0 when there is none.
    int recNo() const;
    bool setRecNo(int recNo);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;

    // --- values of the current record ---------------------------------------------------------
    QVariant value(int field) const;
    QVariant value(const QString& fieldName) const;
    /// The field's display text (numbers without grouping, dates as "yyyy-MM-dd", date-times as
    /// "yyyy-MM-dd HH:mm:ss", booleans as "True"/"False").
    QString text(int field) const;
    QString text(const QString& fieldName) const;
    bool isNull(int field) const;

    // --- values by position, independent of the cursor (report engine, copies) ----------------
    /// @p row is 0-based in the current order.
    QVariant valueAt(int row, int field) const;
    QString textAt(int row, int field) const;

    // --- editing -----------------------------------------------------------------------------
    bool append(QString* error = nullptr);
    bool insert(QString* error = nullptr);
    bool edit(QString* error = nullptr);
    /// Stores the record being edited or inserted. A String longer than its size is cut at size GBK
    /// bytes without splitting a character.
    bool post(QString* error = nullptr);
    void cancel();
    bool deleteRecord(QString* error = nullptr);
    /// Removes every row; fields stay.
    void emptyDataSet();
    /// Sets a field of the record being edited from a value (converted to the field's type).
    bool setValue(int field, const QVariant& value, QString* error = nullptr);
    /// Sets a field from text, converted as the class library converts typed input (an integer field
    /// given "abc" fails with "'abc' is not a valid integer value"). Empty text sets null.
    bool setText(int field, const QString& text, QString* error = nullptr);
    bool setText(const QString& fieldName, const QString& text, QString* error = nullptr);
    void setNull(int field);

    // --- copies ------------------------------------------------------------------------------
    /// Replaces fields and rows by those of @p source (its current order) and opens the set on the first row.
    void copyDataFrom(const TClientDataSet& source);

    // --- order -------------------------------------------------------------------------------
    /// Orders the rows by @p fields (names, ignoring case); those also in @p descFields sort descending.
    /// Text compares ignoring case when @p caseInsensitive. The order stays while rows change.
    bool setIndex(const QStringList& fields,
        const QStringList& descFields = {},
        bool caseInsensitive = false,
        QString* error = nullptr);
    /// Back to insertion order.
    void clearIndex();

    // --- packets -----------------------------------------------------------------------------
    /// The XML data packet (UTF-8): DATAPACKET Version="2.0", METADATA/FIELDS/FIELD, ROWDATA/ROW.
    QByteArray xmlData() const;
    /// Replaces fields and rows from an XML data packet and opens the set (index dropped). A malformed
    /// packet fails (the set then stays as it was) with a message naming the fault. UTF-8, or GBK when
    /// the declaration says so or the bytes are not UTF-8.
    bool setXmlData(const QByteArray& packet, QString* error = nullptr);
    /// A compact binary packet of the same content (the stored form inside task parcels), versioned;
    /// setData() checks every length against the packet's size.
    QByteArray data() const;
    /// @return the size of data() in bytes, without writing it.
    qint64 packetSize() const;
    /// Hands data() to @p sink piece by piece, so that a large packet is never held whole.
    /// @return false as soon as @p sink returns false
    bool writePacket(const std::function<bool(QByteArrayView)>& sink) const;
    bool setData(const QByteArray& packet, QString* error = nullptr);
    /// Loads either form (told apart by its first bytes).
    bool loadPacket(const QByteArray& packet, QString* error = nullptr);

    /// Field type names of the XML packet, for other readers and writers.
    static QString packetTypeName(FieldType type);

private:
    friend class TextDataSetBuilder;
    using Data = DataSetStorage::Table;
    std::unique_ptr<Data> d;
};
