/*
 * Turns a template's bands into a tree of data bands over opened data sources, then answers which
 * rows each band walks. build() walks the bands in template order, sorting them into fixed bands
 * and data nodes and opening each named source through useSource(). It then attaches group headers
 * and footers to their nodes, compiles the group keys and, for each detail, indexes its rows by
 * their link key in linkDetail(). Afterwards rowsOf() and detailRows() only read this state and
 * read the sources by row position. The source index a node holds points into m_sources, which
 * only grows.
 */
#include "report/render/DataTree.h"

#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/expr/Expression.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"

using namespace Qt::StringLiterals;

namespace Report
{

DataTree::DataTree(const QList<TRMDBDataSet*>& dataSources, TRMDBDataSet* mainDataSource)
    : m_dataSources(dataSources)
    , m_mainDataSource(mainDataSource)
{
}

DataTree::~DataTree() = default;

// Sources are matched by the data set object found, so two names that reach one object share one
// index. @p index is written on success and must not be null; @p error may be null, but then a
// failed open is not kept for dataError().
bool DataTree::useSource(const QString& name, int* index, QString* error)
{
    TRMDBDataSet* found = TRMDBDataSet::find(m_dataSources, name);
    if (!found) {
        if (error) {
            *error = u"未知的数据源：%1"_s.arg(name.trimmed());
        }
        return false;
    }
    // "DataSet1" and "DMPrint.DataSet1" are one source: it opens once and numbers its rows once.
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].source == found) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    // A source is added only after open() succeeds, so a source that fails is tried again each
    // time a band names it; only the first failure's message is kept.
    if (!found->open(error)) {
        // Reported as the data set says it, not wrapped in the name of the object that asked.
        if (error && m_dataError.isEmpty()) {
            m_dataError = *error;
        }
        return false;
    }
    m_sources.push_back({found->name(), found->dataSet(), found});
    *index = static_cast<int>(m_sources.size() - 1);
    return true;
}

QString DataTree::dataError() const
{
    return m_dataError;
}

int DataTree::sourceCount() const
{
    return static_cast<int>(m_sources.size());
}

const UsedSource& DataTree::source(int index) const
{
    // No range check is made here: @p index must be below sourceCount().
    return m_sources[size_t(index)];
}

int DataTree::rowCount(int source) const
{
    // Out-of-range indices, negative ones included, count as 0 rows instead of failing.
    if (source < 0 || size_t(source) >= m_sources.size()) {
        return 0;
    }
    return m_sources[size_t(source)].data->recordCount();
}

const QList<DataNode*>& DataTree::roots() const
{
    return m_roots;
}

const FixedBands& DataTree::fixedBands() const
{
    return m_fixed;
}

// Data band names are looked up lower-cased, so references between bands ignore case. A detail's
// named master must come earlier in the template, since byName holds only the bands already seen.
// On an error the method returns at once and keeps what it has collected so far.
bool DataTree::build(const ReportTemplate& reportTemplate, CompileContext& context, QString* error)
{
    QHash<QString, DataNode*> byName;
    DataNode* lastMaster = nullptr;
    DataNode* lastData = nullptr;
    // Group headers in template order (outer groups first) with their data band; a header that names none
    // belongs to the next data band.
    QList<QPair<Band*, QString>> headers;
    // Indices into headers of the headers still waiting for a data band.
    QList<qsizetype> pendingHeaders;
    QList<QPair<Band*, QString>> footers; ///< with the data band they belong to
    for (Band* band : reportTemplate.bands()) {
        switch (band->bandType()) {
        case Band::ReportTitle:
            m_fixed.titles.append(band);
            break;
        case Band::PageHeader:
            m_fixed.pageHeaders.append(band);
            break;
        case Band::ColumnHeader:
            m_fixed.columnHeaders.append(band);
            break;
        case Band::ColumnFooter:
            m_fixed.columnFooters.append(band);
            break;
        case Band::PageFooter:
            m_fixed.pageFooters.append(band);
            break;
        case Band::ReportSummary:
            m_fixed.summaries.append(band);
            break;
        case Band::GroupHeader:
            if (band->dataBand().isEmpty()) {
                pendingHeaders.append(headers.size());
            }
            headers.append({band, band->dataBand()});
            break;
        case Band::GroupFooter:
            // A footer that names no band goes to the last data band before it; before any data
            // band its target stays empty.
            footers.append({band, band->dataBand().isEmpty() && lastData ? lastData->band->name() : band->dataBand()});
            break;
        case Band::MasterData:
        case Band::DetailData: {
            auto node = std::make_unique<DataNode>();
            node->band = band;
            QString sourceName = band->dataSource().trimmed();
            // Only master bands fall back to the main source; a detail band that names none is an
            // error.
            if (sourceName.isEmpty() && band->bandType() == Band::MasterData && m_mainDataSource) {
                sourceName = m_mainDataSource->name();
            }
            if (sourceName.isEmpty()) {
                if (error) {
                    *error = u"数据栏 %1 没有数据源"_s.arg(band->name());
                }
                return false;
            }
            if (!useSource(sourceName, &node->source, error)) {
                return false;
            }
            // Headers without a data band that came before this band now belong to it.
            for (qsizetype index : std::as_const(pendingHeaders)) {
                headers[index].second = band->name();
            }
            pendingHeaders.clear();
            if (band->bandType() == Band::MasterData) {
                m_roots.append(node.get());
                lastMaster = node.get();
            } else {
                // With no master named, the detail hangs below the latest master band in template
                // order.
                DataNode* master =
                    band->masterBand().isEmpty() ? lastMaster : byName.value(band->masterBand().toLower());
                if (!master) {
                    if (error) {
                        *error = u"明细栏 %1 找不到主数据栏 %2"_s.arg(band->name(), band->masterBand());
                    }
                    return false;
                }
                node->master = master;
                master->details.append(node.get());
            }
            lastData = node.get();
            // A later band with the same lower-cased name replaces the earlier one in byName.
            byName.insert(band->name().toLower(), node.get());
            m_nodes.push_back(std::move(node));
            break;
        }
        }
    }
    for (qsizetype index : std::as_const(pendingHeaders)) {
        // Headers after the last data band: taken as belonging to it.
        headers[index].second = lastData ? lastData->band->name() : QString();
    }
    // Headers are appended in template order, so each node's groups run from outer to inner.
    for (const auto& [header, target] : std::as_const(headers)) {
        DataNode* node = byName.value(target.toLower());
        if (!node) {
            if (error) {
                *error = u"组头 %1 找不到数据栏 %2"_s.arg(header->name(), target);
            }
            return false;
        }
        node->groups.append({header, nullptr, nullptr});
    }
    for (const auto& [footer, target] : std::as_const(footers)) {
        DataNode* node = byName.value(target.toLower());
        bool attached = false;
        if (node) {
            // Each footer closes the innermost group that has no footer yet. With headers G1, G2
            // and footers F2, F1, F2 goes to groups[1] and F1 to groups[0]. A footer whose node
            // has every group footed is an error.
            for (qsizetype i = node->groups.size() - 1; i >= 0 && !attached; --i) {
                if (!node->groups[i].footer) {
                    node->groups[i].footer = footer;
                    attached = true;
                }
            }
        }
        if (!attached) {
            if (error) {
                *error = u"组尾 %1 没有对应的组头"_s.arg(footer->name());
            }
            return false;
        }
    }
    // Keys are compiled and details linked only after the loop, once every node has all its
    // groups.
    for (const auto& node : m_nodes) {
        for (GroupLevel& level : node->groups) {
            QString why;
            level.key = Expression::compile(level.header->groupExpression(), context, &why);
            if (!level.key) {
                if (error) {
                    *error = u"组头 %1 的分组条件：%2"_s.arg(level.header->name(), why);
                }
                return false;
            }
        }
        if (node->master && !linkDetail(node.get(), error)) {
            return false;
        }
    }
    return true;
}

bool DataTree::linkDetail(DataNode* node, QString* error)
{
    // Pairs have the form "ID=OrderID;Code": master field, then detail field. A name without '='
    // names the same field on both sides, and empty parts are skipped.
    const QStringList pairs = node->band->masterFields().split(u';', Qt::SkipEmptyParts);
    QList<int> detailFields;
    for (const QString& pair : pairs) {
        const QString masterName = pair.section(u'=', 0, 0).trimmed();
        const QString detailName = pair.contains(u'=') ? pair.section(u'=', 1).trimmed() : masterName;
        int masterField = m_sources[size_t(node->master->source)].data->findField(masterName);
        int detailField = m_sources[size_t(node->source)].data->findField(detailName);
        if (masterField < 0 || detailField < 0) {
            if (error) {
                *error = masterField < 0
                    ? u"数据源 %1 没有字段：%2"_s.arg(m_sources[size_t(node->master->source)].name, masterName)
                    : u"数据源 %1 没有字段：%2"_s.arg(m_sources[size_t(node->source)].name, detailName);
            }
            return false;
        }
        node->keyFields.append({masterField, detailField});
        detailFields.append(detailField);
    }
    // Every detail row is indexed by the text of its link fields, once, so detailRows() is a
    // lookup. With no link fields no index is built, and detailRows() gives all of the detail's
    // rows.
    if (!node->keyFields.isEmpty()) {
        const TClientDataSet* data = m_sources[size_t(node->source)].data;
        for (int row = 0; row < data->recordCount(); ++row) {
            node->rowsByKey[keyText(node->source, row, detailFields)].append(row);
        }
    }
    return true;
}

// Each field's text is followed by a 0x1f separator, so the values "1","23" never give the same
// key as "12","3". Master and detail keys are built this same way so they compare as text.
QString DataTree::keyText(int source, int row, const QList<int>& fields) const
{
    QString key;
    for (int field : fields) {
        key += m_sources[size_t(source)].data->textAt(row, field);
        key += QChar(0x1f);
    }
    return key;
}

QList<int> DataTree::rowsOf(const DataNode* node) const
{
    const TClientDataSet* data = m_sources[size_t(node->source)].data;
    QList<int> rows;
    // recNo() counts from 1: recNo 3 gives row 2, and 0 gives no rows.
    if (node->band->recordRange() == Band::CurrentRecord) {
        if (data->recNo() > 0) {
            rows.append(data->recNo() - 1);
        }
        return rows;
    }
    rows.reserve(data->recordCount());
    for (int row = 0; row < data->recordCount(); ++row) {
        rows.append(row);
    }
    return rows;
}

QList<int> DataTree::detailRows(const DataNode* detail, int masterRow) const
{
    if (detail->keyFields.isEmpty()) {
        return rowsOf(detail);
    }
    QList<int> masterFields;
    for (const auto& pair : detail->keyFields) {
        masterFields.append(pair.first);
    }
    // A master row whose key no detail row has gets an empty list.
    QList<int> rows = detail->rowsByKey.value(keyText(detail->master->source, masterRow, masterFields));
    // A detail that prints its current record shows it only when that record links to this master
    // row.
    if (detail->band->recordRange() == Band::CurrentRecord) {
        const int current = m_sources[size_t(detail->source)].data->recNo() - 1;
        return rows.contains(current) ? QList<int> {current} : QList<int> {};
    }
    return rows;
}

const DataNode* DataTree::nodeOfSource(int source) const
{
    // m_nodes is in template order, so the earliest band over the source is returned.
    for (const auto& node : m_nodes) {
        if (node->source == source) {
            return node.get();
        }
    }
    return nullptr;
}

} // namespace Report
