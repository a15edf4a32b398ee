/*
 * Stores data-set fields column by column. Each Column keeps one null flag per row and one typed
 * store chosen by kindOf: 64-bit integers (booleans, Julian-day dates, times in milliseconds since
 * midnight and date-times are also kept here), doubles, byte arrays, or text kept as offset/length
 * pairs into a single UTF-16 arena per column. Rows are added with appendNull and then filled by
 * the setters. cellCanonical and setCellCanonical convert between a row's stored form and a
 * QVariant by field type. Text that is replaced stays in the arena as dead characters, counted in
 * garbage, until compactArenaIfWasteful repacks the arena.
 */
#include "data/dataset/DataSetStorage.h"

#include <QDate>
#include <QTime>

using namespace Qt::StringLiterals;

namespace DataSetStorage
{

// Any type not mapped to Text, Real or Bytes falls through to Int, including values outside the
// listed cases.
Kind kindOf(FieldType type)
{
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        return Kind::Text;
    case FieldType::Float:
    case FieldType::Currency:
        return Kind::Real;
    case FieldType::Blob:
        return Kind::Bytes;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Boolean:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        break;
    }
    return Kind::Int;
}

bool setError(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
    return false;
}

// --- Column ------------------------------------------------------------------------------------

Column::Column(const FieldDef& fieldDef)
    : def(fieldDef)
    , kind(kindOf(fieldDef.type))
{
}

// Adds a slot to every store the kind uses, so each stays as long as nulls. Text uses ints for
// arena offsets and lengths for character counts.
void Column::appendNull()
{
    nulls.push_back(true);
    switch (kind) {
    case Kind::Int:
        ints.push_back(0);
        break;
    case Kind::Real:
        reals.push_back(0);
        break;
    case Kind::Text:
        ints.push_back(0);
        lengths.push_back(0);
        break;
    case Kind::Bytes:
        blobs.emplace_back();
        break;
    }
}

void Column::reserve(qsizetype rows)
{
    nulls.reserve(size_t(rows));
    switch (kind) {
    case Kind::Int:
        ints.reserve(size_t(rows));
        break;
    case Kind::Real:
        reals.reserve(size_t(rows));
        break;
    case Kind::Text:
        ints.reserve(size_t(rows));
        lengths.reserve(size_t(rows));
        break;
    case Kind::Bytes:
        blobs.reserve(size_t(rows));
        break;
    }
}

bool Column::isNull(int row) const
{
    return nulls[size_t(row)];
}

// A zero length yields a null view without touching the arena. Other views point into the arena
// and stay valid only until the next setText or compaction moves it.
QStringView Column::textView(int row) const
{
    const auto length = lengths[size_t(row)];
    if (length == 0) {
        return QStringView();
    }
    return QStringView(arena.data() + ints[size_t(row)], qsizetype(length));
}

// The old text's characters become garbage; the offset is left as it is because a zero length
// never reads it.
void Column::setNull(int row)
{
    if (kind == Kind::Text) {
        garbage += lengths[size_t(row)];
        lengths[size_t(row)] = 0;
    } else if (kind == Kind::Bytes) {
        blobs[size_t(row)] = QByteArray();
    }
    nulls[size_t(row)] = true;
}

void Column::setText(int row, QStringView text)
{
    // Text that lies inside this arena is copied out first, because inserting may reallocate the
    // arena under it.
    if (!arena.empty() && text.utf16() >= arena.data() && text.utf16() < arena.data() + arena.size()) {
        // Growing the arena would move the characters being copied.
        setText(row, text.toString());
        return;
    }
    // New text is always appended, never written in place. Example: arena size 10 and the row held
    // 3 characters; setting "abcd" adds 3 to garbage, sets the offset to 10 and the length to 4,
    // and the arena grows to 14.
    garbage += lengths[size_t(row)];
    ints[size_t(row)] = qint64(arena.size());
    lengths[size_t(row)] = quint32(text.size());
    arena.insert(arena.end(), text.utf16(), text.utf16() + text.size());
    nulls[size_t(row)] = false;
}

void Column::setInt(int row, qint64 value)
{
    ints[size_t(row)] = value;
    nulls[size_t(row)] = false;
}

void Column::setReal(int row, double value)
{
    reals[size_t(row)] = value;
    nulls[size_t(row)] = false;
}

void Column::setBytes(int row, const QByteArray& value)
{
    blobs[size_t(row)] = value;
    nulls[size_t(row)] = false;
}

void Column::compactArenaIfWasteful()
{
    // Repacks only text columns with at least 4096 dead characters making up at least half the
    // arena. Arena 10000 with garbage 4000 is skipped (8000 < 10000); with garbage 5000 it is
    // repacked.
    if (kind != Kind::Text || garbage < 4096 || garbage * 2 < qsizetype(arena.size())) {
        return;
    }
    std::vector<char16_t> packed;
    packed.reserve(arena.size() - size_t(garbage));
    // Rows are copied in row order with their offsets rewritten. Null rows have length 0 and copy
    // nothing.
    for (size_t row = 0; row < lengths.size(); ++row) {
        const auto start = ints[row];
        ints[row] = qint64(packed.size());
        packed.insert(packed.end(), arena.begin() + start, arena.begin() + start + lengths[row]);
    }
    arena.swap(packed);
    garbage = 0;
}

// Each character not allowed at its position becomes _xHHHH_, four hex digits of its UTF-16 code.
// "1a" gives "_x0031_a", and a space gives "_x0020_". Non-ASCII letters and digits are kept
// anywhere.
QString rowAttributeName(const QString& fieldName)
{
    // Keep what XML allows in a name (letters, "_" and ":" anywhere; digits, "." and "-" after the first).
    QString name;
    name.reserve(fieldName.size());
    for (qsizetype i = 0; i < fieldName.size(); ++i) {
        const QChar ch = fieldName.at(i);
        const char16_t c = ch.unicode();
        const bool ascii = c < 0x80;
        const bool start =
            ascii ? ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || c == u'_' || c == u':' : ch.isLetterOrNumber();
        const bool inner = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        if (start || (i > 0 && inner)) {
            name += ch;
        } else {
            name += u"_x%1_"_s.arg(int(c), 4, 16, QChar(u'0'));
        }
    }
    return name;
}

// --- cells ------------------------------------------------------------------------------------

QVariant cellCanonical(const Column& column, int row)
{
    if (column.isNull(row)) {
        return QVariant();
    }
    const auto r = size_t(row);
    switch (column.def.type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        return column.textView(row).toString();
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QVariant(column.ints[r]);
    case FieldType::Float:
    case FieldType::Currency:
        return QVariant(column.reals[r]);
    case FieldType::Boolean:
        // Any nonzero stored value reads as true.
        return QVariant(column.ints[r] != 0);
    case FieldType::Date:
        // Dates are stored as Julian day numbers and times as milliseconds since midnight.
        return QVariant(QDate::fromJulianDay(column.ints[r]));
    case FieldType::Time:
        return QVariant(QTime::fromMSecsSinceStartOfDay(int(column.ints[r])));
    case FieldType::DateTime:
        return QVariant(msToDateTime(column.ints[r]));
    case FieldType::Blob:
        return QVariant(column.blobs[r]);
    }
    return QVariant();
}

void setCellCanonical(Column& column, int row, const QVariant& value)
{
    // An invalid QVariant makes the cell null. Other values are converted by the column's type, so
    // "abc" written to an Integer column stores toLongLong's 0.
    if (!value.isValid()) {
        column.setNull(row);
        return;
    }
    switch (column.def.type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        column.setText(row, value.toString());
        break;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        column.setInt(row, value.toLongLong());
        break;
    case FieldType::Float:
    case FieldType::Currency:
        column.setReal(row, value.toDouble());
        break;
    case FieldType::Boolean:
        column.setInt(row, value.toBool() ? 1 : 0);
        break;
    case FieldType::Date:
        column.setInt(row, value.toDate().toJulianDay());
        break;
    case FieldType::Time:
        column.setInt(row, value.toTime().msecsSinceStartOfDay());
        break;
    case FieldType::DateTime:
        column.setInt(row, dateTimeToMs(value.toDateTime()));
        break;
    case FieldType::Blob:
        column.setBytes(row, value.toByteArray());
        break;
    }
}

} // namespace DataSetStorage
