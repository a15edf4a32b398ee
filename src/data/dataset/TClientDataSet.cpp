#include "data/dataset/TClientDataSet.h"

#include "data/dataset/DataSetStorage.h"
#include "platform/text/TextUtils.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace DataSetStorage;

namespace
{

const QString kClosedError = u"Cannot perform this operation on a closed dataset"_s;
const QString kOpenError = u"Cannot perform this operation on an open dataset"_s;
const QString kEmptyError = u"Cannot perform this operation on an empty dataset"_s;
const QString kNotEditingError = u"Dataset not in edit or insert mode"_s;
const QString kFieldIndexError = u"Field index out of range"_s;

// Checks that @p field of the record being edited can take a value.
bool checkEditable(const Table& data, int field, QString* error)
{
    if (data.state != TClientDataSet::State::Edit && data.state != TClientDataSet::State::Insert) {
        return setError(error, data.active ? kNotEditingError : kClosedError);
    }
    if (field < 0 || field >= int(data.columns.size())) {
        return setError(error, kFieldIndexError);
    }
    return true;
}

} // namespace

// --- Data ----------------------------------------------------------------------------------------

int Table::currentRow() const
{
    const auto& rows = view();
    if (pos < 0 || pos >= int(rows.size())) {
        return -1;
    }
    return rows[size_t(pos)];
}

int Table::addStoredRow()
{
    for (auto& column : columns) {
        column.appendNull();
    }
    return storedRows++;
}

int Table::compareRows(int a, int b) const
{
    for (const IndexKey& key : indexKeys) {
        const Column& column = columns[size_t(key.field)];
        const bool nullA = column.isNull(a);
        const bool nullB = column.isNull(b);
        int result = 0;
        if (nullA || nullB) {
            result = int(nullB) - int(nullA);
        } else {
            switch (column.kind) {
            case Kind::Int: {
                const qint64 x = column.ints[size_t(a)];
                const qint64 y = column.ints[size_t(b)];
                result = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case Kind::Real: {
                // NaN (only binary packets can carry one) sorts first, so the order stays strict.
                const double x = column.reals[size_t(a)];
                const double y = column.reals[size_t(b)];
                const bool nanX = std::isnan(x);
                const bool nanY = std::isnan(y);
                result = (nanX || nanY) ? int(nanY) - int(nanX) : (x < y ? -1 : (x > y ? 1 : 0));
                break;
            }
            case Kind::Text:
                result = Text::compareGbk(
                    column.textView(a), column.textView(b), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
                break;
            case Kind::Bytes:
                result = column.blobs[size_t(a)].compare(column.blobs[size_t(b)]);
                break;
            }
        }
        if (result != 0) {
            return key.descending ? -result : result;
        }
    }
    return 0;
}

void Table::sortIndex()
{
    order = natural;
    if (indexKeys.empty()) {
        return;
    }
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return compareRows(a, b) < 0; });
}

int Table::placeInIndex(int row)
{
    const auto at =
        std::upper_bound(order.begin(), order.end(), row, [this](int a, int b) { return compareRows(a, b) < 0; });
    const auto placed = order.insert(at, row);
    return int(placed - order.begin());
}

void Table::compactIfWasteful()
{
    for (auto& column : columns) {
        column.compactArenaIfWasteful();
    }
    if (deadRows < 4096 || deadRows < rowCount()) {
        return;
    }
    // Rebuild the columns from the live rows in natural order; remap the ids the index refers to.
    std::vector<int> newId(size_t(storedRows), -1);
    for (size_t i = 0; i < natural.size(); ++i) {
        newId[size_t(natural[i])] = int(i);
    }
    std::vector<Column> packed;
    packed.reserve(columns.size());
    for (const Column& old : columns) {
        Column column(old.def);
        column.reserve(qsizetype(natural.size()));
        for (size_t i = 0; i < natural.size(); ++i) {
            column.appendNull();
            setCellCanonical(column, int(i), cellCanonical(old, natural[i]));
        }
        packed.push_back(std::move(column));
    }
    columns.swap(packed);
    for (int& row : order) {
        row = newId[size_t(row)];
    }
    if (editRow >= 0) {
        editRow = newId[size_t(editRow)];
    }
    for (size_t i = 0; i < natural.size(); ++i) {
        natural[i] = int(i);
    }
    storedRows = int(natural.size());
    deadRows = 0;
}

void Table::resetRows()
{
    std::vector<Column> fresh;
    fresh.reserve(columns.size());
    for (const Column& column : columns) {
        fresh.emplace_back(column.def);
    }
    columns.swap(fresh);
    natural.clear();
    order.clear();
    storedRows = 0;
    deadRows = 0;
    buffer.clear();
    editRow = -1;
    insertAt = -1;
    pos = 0;
    bof = true;
    eof = true;
}

// --- construction --------------------------------------------------------------------------------

TClientDataSet::TClientDataSet()
    : d(std::make_unique<Table>())
{
}

TClientDataSet::TClientDataSet(const TClientDataSet& other)
    : d(std::make_unique<Table>(*other.d))
{
}

TClientDataSet& TClientDataSet::operator=(const TClientDataSet& other)
{
    if (this != &other) {
        d = std::make_unique<Table>(*other.d);
    }
    return *this;
}

TClientDataSet::TClientDataSet(TClientDataSet&& other) noexcept
    : d(std::make_unique<Table>())
{
    d.swap(other.d);
}

TClientDataSet& TClientDataSet::operator=(TClientDataSet&& other) noexcept
{
    d.swap(other.d);
    return *this;
}

TClientDataSet::~TClientDataSet() = default;

// --- structure -----------------------------------------------------------------------------------

void TClientDataSet::clear()
{
    d = std::make_unique<Table>();
}

/// Adds a field definition to a closed set. Rows kept from before get null in the new field.
/// @param error receives the reason when the set is open or the name is taken or empty
/// @return false when the field cannot be added
bool TClientDataSet::addFieldDef(const QString& name, FieldType type, int size, QString* error)
{
    if (d->active) {
        return setError(error, kOpenError);
    }
    if (name.isEmpty()) {
        return setError(error, u"Field name missing"_s);
    }
    if (findField(name) >= 0) {
        return setError(error, u"Duplicate field name '%1'"_s.arg(name));
    }
    Column column(FieldDef {name, type, qMax(0, size)});
    column.reserve(d->storedRows);
    for (int row = 0; row < d->storedRows; ++row) {
        column.appendNull();
    }
    d->columns.push_back(std::move(column));
    return true;
}

QList<FieldDef> TClientDataSet::fieldDefs() const
{
    QList<FieldDef> defs;
    defs.reserve(qsizetype(d->columns.size()));
    for (const auto& column : d->columns) {
        defs.append(column.def);
    }
    return defs;
}

int TClientDataSet::fieldCount() const
{
    return int(d->columns.size());
}

int TClientDataSet::findField(const QString& name) const
{
    for (size_t i = 0; i < d->columns.size(); ++i) {
        if (d->columns[i].def.name.compare(name, Qt::CaseInsensitive) == 0) {
            return int(i);
        }
    }
    return -1;
}

/// Opens the set with the defined fields and no rows; an index set before stays.
/// @param error receives the reason when there are no fields
bool TClientDataSet::createDataSet(QString* error)
{
    if (d->columns.empty()) {
        return setError(error, u"Cannot create a dataset without fields"_s);
    }
    d->resetRows();
    d->active = true;
    d->state = State::Browse;
    return true;
}

// --- state ---------------------------------------------------------------------------------------

bool TClientDataSet::active() const
{
    return d->active;
}

TClientDataSet::State TClientDataSet::state() const
{
    return d->state;
}

void TClientDataSet::close()
{
    cancel();
    d->active = false;
    d->state = State::Inactive;
}

void TClientDataSet::open()
{
    if (d->active || d->columns.empty()) {
        return;
    }
    d->active = true;
    d->state = State::Browse;
    first();
}

bool TClientDataSet::isEmpty() const
{
    return !d->active || d->natural.empty();
}

// --- cursor --------------------------------------------------------------------------------------

int TClientDataSet::recordCount() const
{
    return d->active ? d->rowCount() : 0;
}

int TClientDataSet::recNo() const
{
    if (!d->active || d->natural.empty()) {
        return 0;
    }
    return d->pos + 1;
}

bool TClientDataSet::setRecNo(int recNo)
{
    if (!d->active || recNo < 1 || recNo > d->rowCount()) {
        return false;
    }
    if (d->state != State::Browse && !post()) {
        return false;
    }
    d->pos = recNo - 1;
    d->bof = false;
    d->eof = false;
    return true;
}

void TClientDataSet::first()
{
    if (!d->active || (d->state != State::Browse && !post())) {
        return;
    }
    d->pos = 0;
    d->bof = true;
    d->eof = d->natural.empty();
}

void TClientDataSet::last()
{
    if (!d->active || (d->state != State::Browse && !post())) {
        return;
    }
    d->pos = qMax(0, d->rowCount() - 1);
    d->bof = d->natural.empty();
    d->eof = true;
}

void TClientDataSet::next()
{
    if (!d->active || (d->state != State::Browse && !post())) {
        return;
    }
    if (d->pos + 1 < d->rowCount()) {
        ++d->pos;
        d->bof = false;
        d->eof = false;
    } else {
        d->eof = true;
    }
}

void TClientDataSet::prior()
{
    if (!d->active || (d->state != State::Browse && !post())) {
        return;
    }
    if (d->pos > 0 && !d->natural.empty()) {
        --d->pos;
        d->bof = false;
        d->eof = false;
    } else {
        d->bof = true;
    }
}

bool TClientDataSet::eof() const
{
    return !d->active || d->eof;
}

bool TClientDataSet::bof() const
{
    return !d->active || d->bof;
}

// --- values --------------------------------------------------------------------------------------

QVariant TClientDataSet::value(int field) const
{
    if (!d->active || field < 0 || field >= fieldCount()) {
        return QVariant();
    }
    const FieldType type = d->columns[size_t(field)].def.type;
    if (d->state == State::Edit || d->state == State::Insert) {
        return publicValue(type, d->buffer[size_t(field)]);
    }
    const int row = d->currentRow();
    return row < 0 ? QVariant() : publicValue(type, cellCanonical(d->columns[size_t(field)], row));
}

QVariant TClientDataSet::value(const QString& fieldName) const
{
    return value(findField(fieldName));
}

QString TClientDataSet::text(int field) const
{
    if (!d->active || field < 0 || field >= fieldCount()) {
        return QString();
    }
    const FieldType type = d->columns[size_t(field)].def.type;
    if (d->state == State::Edit || d->state == State::Insert) {
        return displayText(type, d->buffer[size_t(field)]);
    }
    const int row = d->currentRow();
    if (row < 0) {
        return QString();
    }
    const Column& column = d->columns[size_t(field)];
    if (column.kind == Kind::Text) {
        return column.textView(row).toString();
    }
    return displayText(type, cellCanonical(column, row));
}

QString TClientDataSet::text(const QString& fieldName) const
{
    return text(findField(fieldName));
}

bool TClientDataSet::isNull(int field) const
{
    if (!d->active || field < 0 || field >= fieldCount()) {
        return true;
    }
    if (d->state == State::Edit || d->state == State::Insert) {
        return !d->buffer[size_t(field)].isValid();
    }
    const int row = d->currentRow();
    return row < 0 || d->columns[size_t(field)].isNull(row);
}

QVariant TClientDataSet::valueAt(int row, int field) const
{
    if (!d->active || row < 0 || row >= d->rowCount() || field < 0 || field >= fieldCount()) {
        return QVariant();
    }
    const Column& column = d->columns[size_t(field)];
    return publicValue(column.def.type, cellCanonical(column, d->view()[size_t(row)]));
}

QString TClientDataSet::textAt(int row, int field) const
{
    if (!d->active || row < 0 || row >= d->rowCount() || field < 0 || field >= fieldCount()) {
        return QString();
    }
    const Column& column = d->columns[size_t(field)];
    const int id = d->view()[size_t(row)];
    if (column.kind == Kind::Text) {
        return column.textView(id).toString();
    }
    return displayText(column.def.type, cellCanonical(column, id));
}

// --- editing -------------------------------------------------------------------------------------

/// Starts a new record at the end of the insertion order; a pending edit is posted first.
/// @param error receives the reason when the set is closed
bool TClientDataSet::append(QString* error)
{
    if (!d->active) {
        return setError(error, kClosedError);
    }
    if (d->state != State::Browse && !post(error)) {
        return false;
    }
    d->buffer.assign(d->columns.size(), QVariant());
    d->insertAt = d->rowCount();
    d->editRow = -1;
    d->state = State::Insert;
    return true;
}

/// Starts a new record before the current one in the insertion order; a pending edit is posted first.
/// @param error receives the reason when the set is closed
bool TClientDataSet::insert(QString* error)
{
    if (!d->active) {
        return setError(error, kClosedError);
    }
    if (d->state != State::Browse && !post(error)) {
        return false;
    }
    const int current = d->currentRow();
    int at = 0;
    if (current >= 0) {
        at = d->indexKeys.empty() ? d->pos
                                  : int(std::find(d->natural.begin(), d->natural.end(), current) - d->natural.begin());
    }
    d->buffer.assign(d->columns.size(), QVariant());
    d->insertAt = at;
    d->editRow = -1;
    d->state = State::Insert;
    return true;
}

/// Starts editing the current record.
/// @param error receives the reason when the set is closed or empty
bool TClientDataSet::edit(QString* error)
{
    if (!d->active) {
        return setError(error, kClosedError);
    }
    if (d->state == State::Edit || d->state == State::Insert) {
        return true;
    }
    const int row = d->currentRow();
    if (row < 0) {
        return setError(error, kEmptyError);
    }
    d->buffer.resize(d->columns.size());
    for (size_t f = 0; f < d->columns.size(); ++f) {
        d->buffer[f] = cellCanonical(d->columns[f], row);
    }
    d->editRow = row;
    d->state = State::Edit;
    return true;
}

/// Stores the record being edited or inserted and makes it current (at its sorted place when an index
/// is set). Posting in browse state does nothing.
/// @param error receives the reason when the set is closed
bool TClientDataSet::post(QString* error)
{
    if (!d->active) {
        return setError(error, kClosedError);
    }
    if (d->state == State::Browse) {
        return true;
    }
    int row = d->editRow;
    if (d->state == State::Insert) {
        row = d->addStoredRow();
        const int at = qBound(0, d->insertAt, d->rowCount());
        d->natural.insert(d->natural.begin() + at, row);
        d->pos = at;
    } else if (!d->indexKeys.empty()) {
        d->order.erase(d->order.begin() + d->pos);
    }
    for (size_t f = 0; f < d->columns.size(); ++f) {
        setCellCanonical(d->columns[f], row, d->buffer[f]);
    }
    if (!d->indexKeys.empty()) {
        d->pos = d->placeInIndex(row);
    }
    d->bof = false;
    d->eof = false;
    d->buffer.clear();
    d->editRow = -1;
    d->insertAt = -1;
    d->state = State::Browse;
    d->compactIfWasteful();
    return true;
}

void TClientDataSet::cancel()
{
    if (d->state != State::Edit && d->state != State::Insert) {
        return;
    }
    d->buffer.clear();
    d->editRow = -1;
    d->insertAt = -1;
    d->state = State::Browse;
}

/// Deletes the current record (an insert under way is cancelled instead). The next record becomes
/// current, or the new last one, which sets eof.
/// @param error receives the reason when the set is closed or empty
bool TClientDataSet::deleteRecord(QString* error)
{
    if (!d->active) {
        return setError(error, kClosedError);
    }
    if (d->state == State::Insert) {
        cancel();
        return true;
    }
    cancel();
    const int row = d->currentRow();
    if (row < 0) {
        return setError(error, kEmptyError);
    }
    if (d->indexKeys.empty()) {
        d->natural.erase(d->natural.begin() + d->pos);
    } else {
        d->order.erase(d->order.begin() + d->pos);
        d->natural.erase(std::find(d->natural.begin(), d->natural.end(), row));
    }
    for (auto& column : d->columns) {
        column.setNull(row);
    }
    ++d->deadRows;
    const int count = d->rowCount();
    d->eof = d->pos >= count;
    if (d->pos >= count) {
        d->pos = qMax(0, count - 1);
    }
    d->bof = count == 0;
    d->eof = d->eof || count == 0;
    d->compactIfWasteful();
    return true;
}

void TClientDataSet::emptyDataSet()
{
    cancel();
    d->resetRows();
    if (d->active) {
        d->state = State::Browse;
    }
}

/// Sets a field of the record being edited, converted to the field's type (text converts as setText()).
/// @param error receives the reason when not editing or the value does not convert
bool TClientDataSet::setValue(int field, const QVariant& value, QString* error)
{
    QVariant canonical;
    if (!checkEditable(*d, field, error) || !convertValue(d->columns[size_t(field)].def, value, &canonical, error)) {
        return false;
    }
    d->buffer[size_t(field)] = canonical;
    return true;
}

/// Sets a field of the record being edited from text, as the class library's typed fields read text.
/// @param error receives the class library's message when the text does not convert
bool TClientDataSet::setText(int field, const QString& text, QString* error)
{
    QVariant canonical;
    if (!checkEditable(*d, field, error) || !parseFieldText(d->columns[size_t(field)].def, text, &canonical, error)) {
        return false;
    }
    d->buffer[size_t(field)] = canonical;
    return true;
}

bool TClientDataSet::setText(const QString& fieldName, const QString& text, QString* error)
{
    const int field = findField(fieldName);
    if (field < 0) {
        return setError(error, u"Field '%1' not found"_s.arg(fieldName));
    }
    return setText(field, text, error);
}

void TClientDataSet::setNull(int field)
{
    if ((d->state == State::Edit || d->state == State::Insert) && field >= 0 && field < fieldCount()) {
        d->buffer[size_t(field)] = QVariant();
    }
}

// --- copies --------------------------------------------------------------------------------------

/// Replaces fields and rows by those of @p source in its current order, drops this set's index and opens
/// the set on its first row. A record that @p source is editing is not part of the copy.
void TClientDataSet::copyDataFrom(const TClientDataSet& source)
{
    if (&source == this) {
        const TClientDataSet snapshot(*this);
        copyDataFrom(snapshot);
        return;
    }
    auto fresh = std::make_unique<Table>();
    const Table& from = *source.d;
    const auto& rows = from.view();
    for (const Column& old : from.columns) {
        Column column(old.def);
        column.reserve(qsizetype(rows.size()));
        if (from.active) {
            for (size_t i = 0; i < rows.size(); ++i) {
                column.appendNull();
                if (!old.isNull(rows[i])) {
                    setCellCanonical(column, int(i), cellCanonical(old, rows[i]));
                }
            }
        }
        fresh->columns.push_back(std::move(column));
    }
    const int count = from.active ? int(rows.size()) : 0;
    fresh->natural.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        fresh->natural[size_t(i)] = i;
    }
    fresh->storedRows = count;
    fresh->active = !fresh->columns.empty();
    fresh->state = fresh->active ? State::Browse : State::Inactive;
    fresh->eof = count == 0;
    d = std::move(fresh);
}

// --- order ---------------------------------------------------------------------------------------

/// Orders the rows by @p fields; the current record stays current. An empty @p fields clears the index.
/// @param error receives the reason when a field does not exist
bool TClientDataSet::setIndex(
    const QStringList& fields, const QStringList& descFields, bool caseInsensitive, QString* error)
{
    std::vector<Table::IndexKey> keys;
    for (const QString& name : fields) {
        const int field = findField(name);
        if (field < 0) {
            return setError(error, u"Field '%1' not found"_s.arg(name));
        }
        const bool descending = descFields.contains(name, Qt::CaseInsensitive);
        keys.push_back(Table::IndexKey {field, descending});
    }
    if (d->state != State::Browse && d->active && !post(error)) {
        return false;
    }
    const int current = d->currentRow();
    d->indexKeys = std::move(keys);
    d->caseInsensitive = caseInsensitive;
    d->sortIndex();
    if (current >= 0) {
        const auto& rows = d->view();
        d->pos = int(std::find(rows.begin(), rows.end(), current) - rows.begin());
    }
    return true;
}

void TClientDataSet::clearIndex()
{
    setIndex({});
}
