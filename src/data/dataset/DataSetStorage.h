#pragma once

// Internal to the data set: the column store behind TClientDataSet and its packet readers and writers.

#include "data/dataset/FieldValueConversion.h"
#include "data/dataset/TClientDataSet.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <memory>
#include <vector>

namespace DataSetStorage
{

/// How a field's cells are held.
enum class Kind {
    Int, ///< SmallInt, Integer, LargeInt, Boolean (0/1), Date (Julian day), Time (ms of day), DateTime (ms)
    Real, ///< Float, Currency
    Text, ///< String, WideString, Memo: UTF-16 in a per-column arena
    Bytes, ///< Blob
};

Kind kindOf(FieldType type);

/// Writes @p message to @p error when it is given. @return false, for "return setError(...)"
bool setError(QString* error, const QString& message);

/// One field's cells for every stored row (live or deleted), indexed by row id.
struct Column {
    FieldDef def;
    Kind kind = Kind::Text;
    std::vector<qint64> ints; ///< Int values; for Text the cell's offset in the arena
    std::vector<double> reals;
    std::vector<quint32> lengths; ///< Text: length in UTF-16 units
    std::vector<char16_t> arena; ///< Text: every cell's characters, overwritten cells leave garbage
    std::vector<QByteArray> blobs;
    std::vector<bool> nulls;
    qsizetype garbage = 0; ///< arena units no cell refers to

    explicit Column(const FieldDef& fieldDef);
    void appendNull();
    void reserve(qsizetype rows);
    bool isNull(int row) const;
    QStringView textView(int row) const;
    void setNull(int row);
    void setText(int row, QStringView text);
    void setInt(int row, qint64 value);
    void setReal(int row, double value);
    void setBytes(int row, const QByteArray& value);
    /// Rewrites the arena without garbage when garbage outweighs the live text.
    void compactArenaIfWasteful();
};

/// The canonical value of a cell as the edit buffer holds it: QString, qint64, double, bool, QDate, QTime,
/// QDateTime or QByteArray by field type; an invalid QVariant is null.
QVariant cellCanonical(const Column& column, int row);
/// Stores a canonical value (see cellCanonical).
void setCellCanonical(Column& column, int row, const QVariant& value);
/// The attribute name of a field in ROW elements: characters that cannot stand in an XML name (there) are
/// written as _xHHHH_.
QString rowAttributeName(const QString& fieldName);

/// Everything a TClientDataSet holds. Rows live in the columns by row id; deleted rows stay there until
/// compaction, so ids in natural and order stay valid.
struct Table {
    using State = TClientDataSet::State;

    struct IndexKey {
        int field = 0;
        bool descending = false;
    };

    std::vector<Column> columns;
    std::vector<int> natural; ///< live row ids in insertion order
    std::vector<int> order; ///< live row ids in index order, when indexKeys is not empty
    std::vector<IndexKey> indexKeys;
    bool caseInsensitive = false;
    int storedRows = 0; ///< rows in every column, deleted ones included
    int deadRows = 0;
    /// Whatever accounts for the memory of these rows (a conversion's share of its budget): released with
    /// the rows, shared by copies.
    std::shared_ptr<void> memoryCharge;

    bool active = false;
    State state = State::Inactive;
    int pos = 0; ///< 0-based position of the current row in view()
    bool bof = true;
    bool eof = true;

    std::vector<QVariant> buffer; ///< canonical values of the record being edited or inserted
    int editRow = -1;
    int insertAt = -1; ///< position in natural of an inserted record

    const std::vector<int>& view() const
    {
        return indexKeys.empty() ? natural : order;
    }
    int rowCount() const
    {
        return int(natural.size());
    }
    int currentRow() const;
    int addStoredRow();
    int compareRows(int a, int b) const;
    void sortIndex();
    /// Puts a live row into the index at its sorted place (after equal rows). @return its position
    int placeInIndex(int row);
    void compactIfWasteful();
    void resetRows();
};

} // namespace DataSetStorage
