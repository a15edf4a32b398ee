#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class TClientDataSet;
class TRMDBDataSet;

namespace Report
{

class Band;
class CompileContext;
class Expression;
class ReportTemplate;

/// A data source the template uses: opened once, however many names reach it.
struct UsedSource {
    QString name;
    TClientDataSet* data = nullptr;
    const TRMDBDataSet* source = nullptr;
};

/// A group header of a data band with its footer (null when it has none) and its compiled key.
struct GroupLevel {
    Band* header = nullptr;
    Band* footer = nullptr;
    std::shared_ptr<const Expression> key;
};

/// A data band and the source it walks; a detail band also knows its master and the fields linking the two.
struct DataNode {
    Band* band = nullptr;
    int source = -1; ///< index into the tree's sources
    DataNode* master = nullptr; ///< null for a master band
    QList<GroupLevel> groups; ///< outer to inner
    QList<DataNode*> details;
    QList<QPair<int, int>> keyFields; ///< (master field, detail field)
    QHash<QString, QList<int>> rowsByKey; ///< detail rows by the key of their master
};

/// The bands that print once per report, page or column, by kind, in template order.
struct FixedBands {
    QList<Band*> titles;
    QList<Band*> pageHeaders;
    QList<Band*> columnHeaders;
    QList<Band*> columnFooters;
    QList<Band*> pageFooters;
    QList<Band*> summaries;
};

/// The data of a template: the sources it uses and its data bands as a tree. Master bands are the roots,
/// each detail band hangs below its master, and group headers and footers belong to their data band.
/// Rows are read by position; the data sets' cursors are not moved.
class DataTree
{
public:
    /// @param dataSources the sources templates may name
    /// @param mainDataSource for master bands that name none (may be null)
    DataTree(const QList<TRMDBDataSet*>& dataSources, TRMDBDataSet* mainDataSource);
    ~DataTree();
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    /// Opens the source named @p name once and gives its index.
    /// @param error receives "未知的数据源：…" or the data set's own message when it does not open
    bool useSource(const QString& name, int* index, QString* error);
    /// Sorts the bands of @p reportTemplate into fixed bands and data nodes, links the details to their
    /// masters and compiles the group keys through @p context.
    /// @param error receives the first fault (band without a source, missing master or group band, unknown
    ///              fields)
    bool build(const ReportTemplate& reportTemplate, CompileContext& context, QString* error);
    /// @return the message of the first source that did not open, empty when all did
    QString dataError() const;

    int sourceCount() const;
    const UsedSource& source(int index) const;
    int rowCount(int source) const;

    const QList<DataNode*>& roots() const;
    const FixedBands& fixedBands() const;
    /// @return the rows a data band walks: all, or only the current record when it prints that alone
    QList<int> rowsOf(const DataNode* node) const;
    /// @return the rows of @p detail that belong to row @p masterRow of its master
    QList<int> detailRows(const DataNode* detail, int masterRow) const;
    /// @return the first data band that walks @p source, null when none does
    const DataNode* nodeOfSource(int source) const;

private:
    bool linkDetail(DataNode* node, QString* error);
    QString keyText(int source, int row, const QList<int>& fields) const;

    QList<TRMDBDataSet*> m_dataSources;
    TRMDBDataSet* m_mainDataSource;
    std::vector<UsedSource> m_sources;
    std::vector<std::unique_ptr<DataNode>> m_nodes;
    QList<DataNode*> m_roots;
    FixedBands m_fixed;
    QString m_dataError; ///< the first data source that could not be opened
};

} // namespace Report
