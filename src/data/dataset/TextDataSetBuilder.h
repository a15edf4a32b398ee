#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <memory>

class TClientDataSet;

namespace DataSetStorage
{
struct Table;
}

/// Fills a client data set of text fields row by row, straight into its columns: for converters that load
/// millions of cells, without the edit buffer and its per-cell values. What it stores is what append(),
/// setText() and post() (setTextOrNull) or an XML data packet (setText) would store.
///
/// Fields may be added while rows exist; earlier rows hold null in them. Not thread-safe.
class TextDataSetBuilder
{
public:
    TextDataSetBuilder();
    ~TextDataSetBuilder();
    TextDataSetBuilder(const TextDataSetBuilder&) = delete;
    TextDataSetBuilder& operator=(const TextDataSetBuilder&) = delete;

    /// Adds a text field (FieldType::String) of @p width GBK bytes.
    /// @param error set to the class library's message: "Field name missing", "Duplicate field name '...'"
    /// @return the field's index, or -1 when the name is empty or taken (letter case ignored)
    int addField(const QString& name, int width, QString* error = nullptr);
    /// @return the index of the field named @p name ignoring case, or -1.
    int findField(const QString& name) const;
    int fieldCount() const;
    int rowCount() const;
    void reserveRows(qsizetype rows);
    /// Makes room for @p chars characters of text in @p field.
    void reserveText(int field, qsizetype chars);

    /// Appends a row whose cells are all null; the set* calls below fill it.
    void appendRow();
    /// Stores @p text in @p field of the last row, cut to the field's width; empty text is an empty value.
    void setText(int field, QStringView text);
    /// As setText, but empty text leaves the cell null, as typed input does.
    void setTextOrNull(int field, QStringView text);

    /// @return about how many bytes the fields and rows take so far.
    qint64 memoryBytes() const;

    /// Replaces the fields and rows of @p target by those built, opened on the first row (the builder is
    /// empty afterwards). @p charge is kept as long as the rows live.
    void finish(TClientDataSet& target, std::shared_ptr<void> charge = {});

private:
    std::unique_ptr<DataSetStorage::Table> m_table;
    QHash<QString, int> m_fieldByFoldedName;
};
