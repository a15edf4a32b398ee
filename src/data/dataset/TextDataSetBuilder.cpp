/*
 * Builds a DataSetStorage::Table column by column and hands it whole to a TClientDataSet. addField
 * pads each new column with nulls for the rows already stored. appendRow adds a row, and the
 * setText calls fill cells of that last row, so appendRow must come first. finish moves the table
 * into the target and leaves the builder empty.
 */
#include "data/dataset/TextDataSetBuilder.h"

#include "data/dataset/DataSetStorage.h"
#include "data/dataset/TClientDataSet.h"
#include "platform/text/TextUtils.h"

using namespace Qt::StringLiterals;
using namespace DataSetStorage;

TextDataSetBuilder::TextDataSetBuilder()
    : m_table(std::make_unique<Table>())
{
}

TextDataSetBuilder::~TextDataSetBuilder() = default;

int TextDataSetBuilder::addField(const QString& name, int width, QString* error)
{
    if (name.isEmpty()) {
        setError(error, u"Field name missing"_s);
        return -1;
    }
    const QString folded = name.toCaseFolded();
    if (m_fieldByFoldedName.contains(folded)) {
        setError(error, u"Duplicate field name '%1'"_s.arg(name));
        return -1;
    }
    // A negative width is stored as 0, which setText treats as no limit, so the text is kept
    // whole.
    Column column(FieldDef {name, FieldType::String, qMax(0, width)});
    column.reserve(m_table->storedRows);
    // Every column must hold storedRows cells, so a field added late gets a null for each earlier
    // row.
    for (int row = 0; row < m_table->storedRows; ++row) {
        column.appendNull();
    }
    m_table->columns.push_back(std::move(column));
    const int index = int(m_table->columns.size()) - 1;
    m_fieldByFoldedName.insert(folded, index);
    return index;
}

int TextDataSetBuilder::findField(const QString& name) const
{
    return m_fieldByFoldedName.value(name.toCaseFolded(), -1);
}

int TextDataSetBuilder::fieldCount() const
{
    return int(m_table->columns.size());
}

int TextDataSetBuilder::rowCount() const
{
    return m_table->storedRows;
}

void TextDataSetBuilder::reserveRows(qsizetype rows)
{
    for (Column& column : m_table->columns) {
        column.reserve(rows);
    }
    m_table->natural.reserve(size_t(rows));
}

void TextDataSetBuilder::reserveText(int field, qsizetype chars)
{
    m_table->columns[size_t(field)].arena.reserve(size_t(chars));
}

void TextDataSetBuilder::appendRow()
{
    m_table->natural.push_back(m_table->addStoredRow());
}

void TextDataSetBuilder::setText(int field, QStringView text)
{
    Column& column = m_table->columns[size_t(field)];
    // Worked case for width 10: a 2-unit text (at most 8 bytes) is stored as is, while a 5-unit
    // text (up to 20 bytes) is measured and cut by fitText only when its GBK length passes 10.
    const int width = column.def.size;
    // No UTF-16 unit takes more than four GBK bytes, so short texts need no measuring.
    if (width <= 0 || text.size() * 4 <= width || Text::gbkLength(text) <= width) {
        column.setText(m_table->storedRows - 1, text);
    } else {
        column.setText(m_table->storedRows - 1, fitText(column.def, text.toString()));
    }
}

void TextDataSetBuilder::setTextOrNull(int field, QStringView text)
{
    if (text.isEmpty()) {
        m_table->columns[size_t(field)].setNull(m_table->storedRows - 1);
        return;
    }
    setText(field, text);
}

qint64 TextDataSetBuilder::memoryBytes() const
{
    // Estimates from capacities, not sizes: four bytes per natural-order entry, two per arena
    // UTF-16 unit, eight per integer cell, four per text length and one bit per null flag.
    qint64 bytes = qint64(m_table->natural.capacity()) * 4;
    for (const Column& column : m_table->columns) {
        bytes += qint64(column.arena.capacity()) * 2 + qint64(column.ints.capacity()) * 8
            + qint64(column.lengths.capacity()) * 4 + qint64(column.nulls.capacity()) / 8;
    }
    return bytes;
}

void TextDataSetBuilder::finish(TClientDataSet& target, std::shared_ptr<void> charge)
{
    // The builder gets a fresh table and an empty name map, so later addField calls start a new
    // set and cannot reach the rows handed over.
    auto table = std::move(m_table);
    m_table = std::make_unique<Table>();
    m_fieldByFoldedName.clear();
    table->active = true;
    table->state = TClientDataSet::State::Browse;
    table->pos = 0;
    table->bof = true;
    // The cursor opens in browse mode on the first row; with no rows, bof and eof are both true.
    table->eof = table->natural.empty();
    table->memoryCharge = std::move(charge);
    target.d = std::move(table);
}
