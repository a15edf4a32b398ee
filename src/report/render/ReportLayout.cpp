#include "report/render/ReportLayout.h"

#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/expr/Expression.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

constexpr double Epsilon = 0.001;

/// Thrown when the caller cancelled; caught by ReportLayout::run.
struct Cancelled {
};

/// Thrown when the prepare would create more than the input allows; caught by ReportLayout::run.
struct TooLarge {
    QString message;
};

PreparedObject::Band bandOf(Band::BandType type)
{
    switch (type) {
    case Band::ReportTitle:
        return PreparedObject::Band::ReportTitle;
    case Band::PageHeader:
        return PreparedObject::Band::PageHeader;
    case Band::ColumnHeader:
        return PreparedObject::Band::ColumnHeader;
    case Band::ColumnFooter:
        return PreparedObject::Band::ColumnFooter;
    case Band::PageFooter:
        return PreparedObject::Band::PageFooter;
    case Band::ReportSummary:
        return PreparedObject::Band::ReportSummary;
    default:
        return PreparedObject::Band::Data;
    }
}

struct UsedSource {
    QString name;
    TClientDataSet* data = nullptr;
    const TRMDBDataSet* source = nullptr;
};

struct GroupLevel {
    Band* header = nullptr;
    Band* footer = nullptr;
    std::shared_ptr<const Expression> key;
};

struct DataNode {
    Band* band = nullptr;
    int source = -1;
    DataNode* master = nullptr;
    QList<GroupLevel> groups; ///< outer to inner
    QList<DataNode*> details;
    QList<QPair<int, int>> keyFields; ///< (master field, detail field)
    QHash<QString, QList<int>> rowsByKey; ///< detail rows by the key of their master
};

struct Scope {
    int source = -1;
    QList<int> rows;
    bool page = false; ///< page bands: other sources read their rows placed on the page
};

/// A band's objects before placement; coordinates relative to the band's top-left corner.
struct BandInstance {
    QList<PreparedObject> objects;
    double height = 0;
};

class Layout : public CompileContext, public EvalContext
{
public:
    explicit Layout(const ReportLayout::Input& input)
        : m_input(input)
        , m_template(*input.reportTemplate)
    {
    }

    bool compile(QString* error);
    void runPass(int totalPages, const std::function<void(int)>& pageDone);
    bool usesTotalPages() const
    {
        return m_usesTotalPages;
    }
    QList<PreparedPage> takePages()
    {
        return std::move(m_pages);
    }
    int pageCount() const
    {
        return static_cast<int>(m_pages.size());
    }

    // CompileContext
    bool resolveField(
        const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error) override;
    void noteTotalPages() override
    {
        m_usesTotalPages = true;
    }
    QString templateDir() const override
    {
        return m_input.templateDir;
    }
    bool userVariable(const QString& name, QVariant* value) const override;

    // EvalContext
    QVariant fieldValue(int sourceIndex, int fieldIndex) const override;
    QString fieldText(int sourceIndex, int fieldIndex) const override;
    QVariant variable(Variable variable) const override;
    QVariant aggregate(AggregateKind kind, const ExprNode* argument, int sourceIndex) const override;
    int sourceRowCount(int sourceIndex) const override;
    QVariant sourceValue(int sourceIndex, int row, int fieldIndex) const override;

private:
    bool useSource(const QString& name, int* index, QString* error);
    bool buildTree(QString* error);
    bool linkDetail(DataNode* node, QString* error);
    QList<int> rowsOf(const DataNode* node) const;
    QList<int> detailRows(const DataNode* detail, int masterRow) const;
    const DataNode* nodeOfSource(int source) const;
    QString keyText(int source, int row, const QList<int>& fields) const;

    // placement
    void startPage();
    void finishPage();
    void newPage();
    double contentBottom() const;
    BandInstance produce(Band* band);
    void put(const BandInstance& instance, double y);
    void placeBand(Band* band, const Scope& scope);
    void placeFixed(Band* band, const Scope& scope, double y);
    void splitAcrossPages(BandInstance& instance);
    void placeList(const QList<Band*>& bands, const Scope& scope);
    void runData(DataNode* node, const QList<int>& rows);
    Scope wholeScope() const;
    Scope pageScope() const;

    const ReportLayout::Input& m_input;
    const ReportTemplate& m_template;
    std::vector<UsedSource> m_sources;
    std::vector<std::unique_ptr<DataNode>> m_nodes;
    QList<DataNode*> m_roots;
    QList<Band*> m_titles, m_pageHeaders, m_columnHeaders, m_columnFooters, m_pageFooters, m_summaries;
    bool m_usesTotalPages = false;
    QString m_dataError; ///< the first data source that could not be opened

    // state of a pass
    QList<PreparedPage> m_pages;
    PreparedPage m_page;
    bool m_pageOpen = false;
    double m_y = 0;
    bool m_pageHasBody = false;
    bool m_inData = false;
    int m_totalPages = 0;
    QDate m_date;
    QTime m_time;
    std::vector<int> m_row; ///< current row per used source, -1 none
    int m_line = 0;
    Scope m_scope;
    QHash<int, QList<int>> m_pageRows;
    struct OpenGroup {
        Band* header;
        Scope scope;
        int row;
        int source;
    };
    QList<OpenGroup> m_openGroups;
    std::function<void(int)> m_pageDone;
    qint64 m_objectCount = 0; ///< objects placed in this pass
};

// --- compile ---------------------------------------------------------------------------------

bool Layout::useSource(const QString& name, int* index, QString* error)
{
    TRMDBDataSet* found = TRMDBDataSet::find(m_input.dataSources, name);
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

bool Layout::userVariable(const QString& name, QVariant* value) const
{
    for (auto it = m_input.variables.cbegin(); it != m_input.variables.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            *value = it.value();
            return true;
        }
    }
    return false;
}

int Layout::sourceRowCount(int sourceIndex) const
{
    if (sourceIndex < 0 || size_t(sourceIndex) >= m_sources.size()) {
        return 0;
    }
    return m_sources[size_t(sourceIndex)].data->recordCount();
}

QVariant Layout::sourceValue(int sourceIndex, int row, int fieldIndex) const
{
    if (row < 0 || row >= sourceRowCount(sourceIndex)) {
        return {};
    }
    return m_sources[size_t(sourceIndex)].data->valueAt(row, fieldIndex);
}

bool Layout::resolveField(
    const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error)
{
    if (!useSource(source, sourceIndex, error)) {
        return false;
    }
    *fieldIndex = m_sources[size_t(*sourceIndex)].data->findField(field);
    if (*fieldIndex < 0) {
        if (error) {
            *error = u"数据源 %1 没有字段：%2"_s.arg(m_sources[size_t(*sourceIndex)].name, field);
        }
        return false;
    }
    return true;
}

bool Layout::buildTree(QString* error)
{
    QHash<QString, DataNode*> byName;
    DataNode* lastMaster = nullptr;
    DataNode* lastData = nullptr;
    // Group headers in template order (outer groups first) with their data band; a header that names none
    // belongs to the next data band.
    QList<QPair<Band*, QString>> headers;
    QList<qsizetype> pendingHeaders;
    QList<QPair<Band*, QString>> footers; ///< with the data band they belong to
    for (Band* band : m_template.bands()) {
        switch (band->bandType()) {
        case Band::ReportTitle:
            m_titles.append(band);
            break;
        case Band::PageHeader:
            m_pageHeaders.append(band);
            break;
        case Band::ColumnHeader:
            m_columnHeaders.append(band);
            break;
        case Band::ColumnFooter:
            m_columnFooters.append(band);
            break;
        case Band::PageFooter:
            m_pageFooters.append(band);
            break;
        case Band::ReportSummary:
            m_summaries.append(band);
            break;
        case Band::GroupHeader:
            if (band->dataBand().isEmpty()) {
                pendingHeaders.append(headers.size());
            }
            headers.append({band, band->dataBand()});
            break;
        case Band::GroupFooter:
            footers.append({band, band->dataBand().isEmpty() && lastData ? lastData->band->name() : band->dataBand()});
            break;
        case Band::MasterData:
        case Band::DetailData: {
            auto node = std::make_unique<DataNode>();
            node->band = band;
            QString sourceName = band->dataSource().trimmed();
            if (sourceName.isEmpty() && band->bandType() == Band::MasterData && m_input.mainDataSource) {
                sourceName = m_input.mainDataSource->name();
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
            for (qsizetype index : std::as_const(pendingHeaders)) {
                headers[index].second = band->name();
            }
            pendingHeaders.clear();
            if (band->bandType() == Band::MasterData) {
                m_roots.append(node.get());
                lastMaster = node.get();
            } else {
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
    for (const auto& node : m_nodes) {
        for (GroupLevel& level : node->groups) {
            QString why;
            level.key = Expression::compile(level.header->groupExpression(), *this, &why);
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

bool Layout::linkDetail(DataNode* node, QString* error)
{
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
    if (!node->keyFields.isEmpty()) {
        const TClientDataSet* data = m_sources[size_t(node->source)].data;
        for (int row = 0; row < data->recordCount(); ++row) {
            node->rowsByKey[keyText(node->source, row, detailFields)].append(row);
        }
    }
    return true;
}

QString Layout::keyText(int source, int row, const QList<int>& fields) const
{
    QString key;
    for (int field : fields) {
        key += m_sources[size_t(source)].data->textAt(row, field);
        key += QChar(0x1f);
    }
    return key;
}

bool Layout::compile(QString* error)
{
    if (!m_template.checkNames(error) || !buildTree(error)) {
        return false;
    }
    for (Band* band : m_template.bands()) {
        for (Item* item : band->items()) {
            if (!item->compile(*this, error)) {
                if (error && !m_dataError.isEmpty()) {
                    *error = m_dataError;
                }
                return false;
            }
        }
    }
    return true;
}

// --- data ------------------------------------------------------------------------------------

QList<int> Layout::rowsOf(const DataNode* node) const
{
    const TClientDataSet* data = m_sources[size_t(node->source)].data;
    QList<int> rows;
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

QList<int> Layout::detailRows(const DataNode* detail, int masterRow) const
{
    if (detail->keyFields.isEmpty()) {
        return rowsOf(detail);
    }
    QList<int> masterFields;
    for (const auto& pair : detail->keyFields) {
        masterFields.append(pair.first);
    }
    QList<int> rows = detail->rowsByKey.value(keyText(detail->master->source, masterRow, masterFields));
    if (detail->band->recordRange() == Band::CurrentRecord) {
        const int current = m_sources[size_t(detail->source)].data->recNo() - 1;
        return rows.contains(current) ? QList<int> {current} : QList<int> {};
    }
    return rows;
}

const DataNode* Layout::nodeOfSource(int source) const
{
    for (const auto& node : m_nodes) {
        if (node->source == source) {
            return node.get();
        }
    }
    return nullptr;
}

QVariant Layout::fieldValue(int sourceIndex, int fieldIndex) const
{
    const int row = m_row[size_t(sourceIndex)];
    return row < 0 ? QVariant() : m_sources[size_t(sourceIndex)].data->valueAt(row, fieldIndex);
}

QString Layout::fieldText(int sourceIndex, int fieldIndex) const
{
    const int row = m_row[size_t(sourceIndex)];
    return row < 0 ? QString() : m_sources[size_t(sourceIndex)].data->textAt(row, fieldIndex);
}

QVariant Layout::variable(Variable variable) const
{
    switch (variable) {
    case Variable::PageNumber:
        return static_cast<int>(m_pages.size()) + 1;
    case Variable::TotalPages:
        return m_totalPages;
    case Variable::Date:
        return m_date;
    case Variable::Time:
        return m_time;
    case Variable::LineNumber:
        return m_line;
    }
    return {};
}

QVariant Layout::aggregate(AggregateKind kind, const ExprNode* argument, int sourceIndex) const
{
    const int source = sourceIndex < 0 ? m_scope.source : sourceIndex;
    QList<int> rows;
    if (source < 0) {
        // no data in scope
    } else if (source == m_scope.source) {
        rows = m_scope.rows;
    } else if (m_scope.page) {
        rows = m_pageRows.value(source);
    } else {
        // A detail source below the scope's data: the detail rows of every row in scope, level by level.
        std::vector<const DataNode*> chain;
        for (const DataNode* n = nodeOfSource(source); n && n->master; n = n->master) {
            chain.push_back(n);
            if (n->master->source == m_scope.source) {
                break;
            }
        }
        if (!chain.empty() && chain.back()->master->source == m_scope.source) {
            rows = m_scope.rows;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                QList<int> next;
                for (int row : std::as_const(rows)) {
                    next += detailRows(*it, row);
                }
                rows = next;
            }
        } else {
            const TClientDataSet* data = m_sources[size_t(source)].data;
            for (int row = 0; row < data->recordCount(); ++row) {
                rows.append(row);
            }
        }
    }
    if (kind == AggregateKind::Count) {
        return static_cast<int>(rows.size());
    }
    auto* self = const_cast<Layout*>(this);
    const int saved = source >= 0 ? m_row[size_t(source)] : -1;
    double sum = 0;
    double best = 0;
    int count = 0;
    for (int row : std::as_const(rows)) {
        self->m_row[size_t(source)] = row;
        const QVariant value = Expression::evaluateNode(argument, *this);
        if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())) {
            continue;
        }
        const double v = value.toDouble();
        sum += v;
        if (count == 0 || (kind == AggregateKind::Min && v < best) || (kind == AggregateKind::Max && v > best)) {
            best = v;
        }
        ++count;
    }
    if (source >= 0) {
        self->m_row[size_t(source)] = saved;
    }
    switch (kind) {
    case AggregateKind::Sum:
        return sum;
    case AggregateKind::Avg:
        return count ? QVariant(sum / count) : QVariant(0.0);
    case AggregateKind::Min:
    case AggregateKind::Max:
        return count ? QVariant(best) : QVariant();
    case AggregateKind::Count:
        break;
    }
    return {};
}

Scope Layout::wholeScope() const
{
    Scope scope;
    if (!m_roots.isEmpty()) {
        scope.source = m_roots.first()->source;
        scope.rows = rowsOf(m_roots.first());
    }
    return scope;
}

Scope Layout::pageScope() const
{
    Scope scope;
    scope.page = true;
    if (!m_roots.isEmpty()) {
        scope.source = m_roots.first()->source;
        scope.rows = m_pageRows.value(scope.source);
    }
    return scope;
}

// --- placement -------------------------------------------------------------------------------

BandInstance Layout::produce(Band* band)
{
    if (m_input.cancel && m_input.cancel->load()) {
        throw Cancelled();
    }
    BandInstance instance;
    instance.height = band->height();
    double bottom = 0;
    for (Item* item : band->items()) {
        const qsizetype first = instance.objects.size();
        const double h = item->produce(*this, instance.objects);
        if (!band->stretch()) {
            // A band that does not stretch keeps its items at their design size.
            for (qsizetype i = first; i < instance.objects.size(); ++i) {
                QRectF& r = instance.objects[i].rect;
                if (r.height() > item->height() + Epsilon && item->stretches()) {
                    r.setHeight(item->height());
                }
            }
            continue;
        }
        bottom = std::max(bottom, item->top() + h);
    }
    if (band->stretch()) {
        instance.height = std::max(instance.height, bottom);
    }
    const PreparedObject::Band kind = bandOf(band->bandType());
    for (PreparedObject& object : instance.objects) {
        object.band = kind;
    }
    return instance;
}

void Layout::put(const BandInstance& instance, double y)
{
    m_objectCount += instance.objects.size();
    if (m_objectCount > m_input.maxObjects) {
        throw TooLarge {u"报表太大：内容超过 %1 个对象，请减少数据或报表中的对象"_s.arg(m_input.maxObjects)};
    }
    const QPointF offset(m_template.leftMargin(), y);
    for (PreparedObject object : instance.objects) {
        object.rect.translate(offset);
        m_page.objects.append(std::move(object));
    }
}

double Layout::contentBottom() const
{
    double reserve = 0;
    for (Band* band : m_pageFooters) {
        reserve += band->height();
    }
    if (m_inData) {
        for (Band* band : m_columnFooters) {
            reserve += band->height();
        }
    }
    return m_template.pageSize().height() - m_template.bottomMargin() - reserve;
}

void Layout::placeFixed(Band* band, const Scope& scope, double y)
{
    const Scope saved = m_scope;
    m_scope = scope;
    const BandInstance instance = produce(band);
    put(instance, y < 0 ? m_y : y);
    if (y < 0) {
        m_y += instance.height;
    }
    m_scope = saved;
}

void Layout::startPage()
{
    m_page = PreparedPage();
    m_page.size = m_template.pageSize();
    m_pageOpen = true;
    m_pageHasBody = false;
    m_y = m_template.topMargin();
    m_pageRows.clear();
    if (m_pages.isEmpty()) {
        for (Band* band : std::as_const(m_titles)) {
            placeFixed(band, wholeScope(), -1);
        }
    }
    for (Band* band : std::as_const(m_pageHeaders)) {
        placeFixed(band, pageScope(), -1);
    }
    if (m_pages.isEmpty() || m_inData) {
        for (Band* band : std::as_const(m_columnHeaders)) {
            if (m_pages.isEmpty() || band->printOnEveryPage()) {
                placeFixed(band, wholeScope(), -1);
            }
        }
    }
    if (m_inData) {
        for (const OpenGroup& group : std::as_const(m_openGroups)) {
            if (group.header->printOnEveryPage()) {
                const int saved = m_row[size_t(group.source)];
                m_row[size_t(group.source)] = group.row;
                placeFixed(group.header, group.scope, -1);
                m_row[size_t(group.source)] = saved;
            }
        }
    }
}

void Layout::finishPage()
{
    if (!m_pageOpen) {
        return;
    }
    if (m_inData) {
        for (Band* band : std::as_const(m_columnFooters)) {
            placeFixed(band, pageScope(), -1);
        }
    }
    double bottom = m_template.pageSize().height() - m_template.bottomMargin();
    for (qsizetype i = m_pageFooters.size() - 1; i >= 0; --i) {
        const Scope saved = m_scope;
        m_scope = pageScope();
        const BandInstance instance = produce(m_pageFooters[i]);
        bottom -= instance.height;
        put(instance, bottom);
        m_scope = saved;
    }
    m_pages.append(std::move(m_page));
    m_pageOpen = false;
    if (m_pages.size() > m_input.maxPages) {
        throw TooLarge {u"报表太大：超过 %1 页，请减少数据"_s.arg(m_input.maxPages)};
    }
    if (m_input.progress) {
        m_input.progress->store(static_cast<int>(m_pages.size()));
    }
    if (m_pageDone) {
        m_pageDone(static_cast<int>(m_pages.size()) - 1);
    }
    if (m_input.cancel && m_input.cancel->load()) {
        throw Cancelled();
    }
}

void Layout::newPage()
{
    finishPage();
    startPage();
}

/// The whole lines of @p object that lie above @p cut (mm from the band's top).
qsizetype linesAbove(const PreparedObject& object, double cut)
{
    return std::clamp<qsizetype>(static_cast<qsizetype>(std::floor(
                                     (cut - object.rect.top() - TextMetrics::PaddingY + Epsilon) / object.lineHeight)),
        0,
        object.lines.size());
}

/// True when a cut at @p cut (mm from the band's top) leaves something of @p object above it.
bool fitsAbove(const PreparedObject& object, double cut)
{
    return object.rect.bottom() <= cut + Epsilon
        || (object.rect.top() < cut - Epsilon && object.kind == PreparedObject::Text && object.lineHeight > 0
            && linesAbove(object, cut) > 0);
}

/**
 * Places the parts of @p instance that fit on the page, page after page, until the rest fits; text crossing a
 * page's end is split between lines, other objects crossing it move to the next page whole. On return
 * @p instance holds the rest, for the current page at m_y.
 *
 * The objects stay where they are in the band, marked once placed: each page only reads the others, so a band
 * of many pages costs one pass per page over its objects, not one copy.
 */
void Layout::splitAcrossPages(BandInstance& instance)
{
    QList<PreparedObject>& objects = instance.objects;
    std::vector<char> placed(size_t(objects.size()), 0);
    double offset = 0; ///< the part of the band on earlier pages
    double extent = instance.height; ///< the band's end, grown by objects moved down
    int guard = 0;
    while (m_y + (extent - offset) > contentBottom() + Epsilon && guard++ < 10000) {
        const double cut = offset + std::max(0.0, contentBottom() - m_y);
        if (!m_pageHasBody) {
            bool any = false;
            for (qsizetype i = 0; i < objects.size() && !any; ++i) {
                any = !placed[size_t(i)] && fitsAbove(objects[i], cut);
            }
            if (!any) {
                break; // nothing fits even on an empty page: print what there is, cut by the page
            }
        }
        BandInstance head;
        head.height = cut - offset;
        double bottom = 0;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            if (placed[size_t(i)]) {
                continue;
            }
            PreparedObject& object = objects[i];
            if (object.rect.bottom() <= cut + Epsilon) {
                head.objects.append(object);
                head.objects.last().rect.translate(0, -offset);
                placed[size_t(i)] = 1;
                continue;
            }
            if (object.rect.top() < cut - Epsilon) {
                if (object.kind == PreparedObject::Text && object.lineHeight > 0) {
                    const double padding = TextMetrics::PaddingY;
                    const qsizetype fit = linesAbove(object, cut);
                    if (fit > 0) {
                        // Each part shows its own lines, in the exports too.
                        object.fullText = QString();
                        object.value = QVariant();
                        PreparedObject upper = object;
                        upper.lines = object.lines.mid(0, fit);
                        upper.rect.setBottom(cut);
                        upper.rect.translate(0, -offset);
                        upper.vAlign = 0;
                        head.objects.append(upper);
                        // The rest continues at the top of the next page.
                        const double height = std::max(
                            object.rect.bottom() - cut, (object.lines.size() - fit) * object.lineHeight + 2 * padding);
                        object.lines = object.lines.mid(fit);
                        object.rect = QRectF(object.rect.left(), cut, object.rect.width(), height);
                        object.vAlign = 0;
                    } else {
                        object.rect.moveTop(cut); // no line fits: the memo moves down whole
                    }
                } else {
                    object.rect.moveTop(cut);
                }
            }
            bottom = std::max(bottom, object.rect.bottom());
        }
        put(head, m_y);
        m_pageHasBody = true;
        newPage();
        offset = cut;
        extent = std::max(extent, bottom);
    }
    BandInstance rest;
    rest.height = extent - offset;
    rest.objects.reserve(objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (!placed[size_t(i)]) {
            rest.objects.append(std::move(objects[i]));
            rest.objects.last().rect.translate(0, -offset);
            rest.height = std::max(rest.height, rest.objects.last().rect.bottom());
        }
    }
    instance = std::move(rest);
}

void Layout::placeBand(Band* band, const Scope& scope)
{
    const Scope saved = m_scope;
    m_scope = scope;
    if (band->startNewPage() && m_pageHasBody) {
        newPage();
    }
    BandInstance instance = produce(band);
    const double freshSpace = [&] {
        // Space on a new page below its headers; measured once per band from the current page's layout.
        return contentBottom() - m_template.topMargin();
    }();
    if (m_y + instance.height > contentBottom() + Epsilon) {
        if (instance.height <= freshSpace + Epsilon || m_pageHasBody) {
            newPage();
            instance = produce(band); // the page number may have changed
        }
        splitAcrossPages(instance);
    }
    put(instance, m_y);
    m_y += instance.height;
    m_pageHasBody = true;
    m_scope = saved;
}

void Layout::placeList(const QList<Band*>& bands, const Scope& scope)
{
    for (Band* band : bands) {
        placeBand(band, scope);
    }
}

void Layout::runData(DataNode* node, const QList<int>& rows)
{
    if (rows.isEmpty()) {
        return;
    }
    const int source = node->source;
    const qsizetype levels = node->groups.size();
    // Group keys per level and row; a group ends where the key of its level or of an outer level changes.
    QList<QStringList> keys(levels);
    for (qsizetype level = 0; level < levels; ++level) {
        for (int row : rows) {
            m_row[size_t(source)] = row;
            keys[level].append(valueText(node->groups[level].key->evaluate(*this)));
        }
    }
    auto changedLevel = [&](qsizetype i) -> qsizetype {
        for (qsizetype level = 0; level < levels; ++level) {
            if (keys[level][i] != keys[level][i - 1]) {
                return level;
            }
        }
        return levels;
    };
    auto groupEnd = [&](qsizetype level, qsizetype from) {
        qsizetype end = from + 1;
        while (end < rows.size() && changedLevel(end) > level) {
            ++end;
        }
        return end;
    };
    QList<qsizetype> groupStart(levels, 0);
    const int savedLine = m_line;
    const qsizetype openBase = m_openGroups.size();
    int line = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype changed = i == 0 ? 0 : changedLevel(i);
        if (i > 0 && changed < levels) {
            m_row[size_t(source)] = rows[i - 1];
            for (qsizetype level = levels - 1; level >= changed; --level) {
                m_openGroups.removeLast();
                if (Band* footer = node->groups[level].footer) {
                    placeBand(footer, {source, rows.mid(groupStart[level], i - groupStart[level])});
                }
            }
        }
        m_row[size_t(source)] = rows[i];
        if (i == 0 || changed < levels) {
            for (qsizetype level = changed; level < levels; ++level) {
                groupStart[level] = i;
                const Scope scope {source, rows.mid(i, groupEnd(level, i) - i)};
                placeBand(node->groups[level].header, scope);
                m_openGroups.append({node->groups[level].header, scope, rows[i], source});
            }
        }
        m_line = ++line;
        placeBand(node->band, {source, {rows[i]}});
        m_pageRows[source].append(rows[i]);
        for (DataNode* detail : std::as_const(node->details)) {
            runData(detail, detailRows(detail, rows[i]));
            m_row[size_t(source)] = rows[i];
        }
        m_line = line;
    }
    m_row[size_t(source)] = rows.last();
    for (qsizetype level = levels - 1; level >= 0; --level) {
        m_openGroups.removeLast();
        if (Band* footer = node->groups[level].footer) {
            placeBand(footer, {source, rows.mid(groupStart[level])});
        }
    }
    m_openGroups.resize(openBase);
    m_line = savedLine;
}

void Layout::runPass(int totalPages, const std::function<void(int)>& pageDone)
{
    m_pages.clear();
    m_objectCount = 0;
    m_totalPages = totalPages;
    m_pageDone = pageDone;
    // Sources that no data band walks show their data set's current record.
    m_row.assign(m_sources.size(), -1);
    for (size_t i = 0; i < m_sources.size(); ++i) {
        m_row[i] = m_sources[i].data->recNo() - 1;
    }
    m_line = 0;
    m_inData = false;
    m_openGroups.clear();
    m_date = QDate::currentDate();
    m_time = QTime::currentTime();
    startPage();
    m_inData = true;
    for (DataNode* root : std::as_const(m_roots)) {
        runData(root, rowsOf(root));
    }
    if (!m_columnFooters.isEmpty() && !m_roots.isEmpty()) {
        m_inData = false;
        placeList(m_columnFooters, pageScope());
    }
    m_inData = false;
    placeList(m_summaries, wholeScope());
    finishPage();
}

} // namespace

bool ReportLayout::run(
    const Input& input, PreparedReport& out, QString* error, const std::function<void(int)>& pageDone)
{
    if (!input.reportTemplate) {
        if (error) {
            *error = u"没有报表模板"_s;
        }
        return false;
    }
    Layout layout(input);
    if (!layout.compile(error)) {
        return false;
    }
    try {
        if (layout.usesTotalPages()) {
            layout.runPass(0, {});
            const int firstCount = layout.pageCount();
            layout.runPass(firstCount, pageDone);
        } else {
            layout.runPass(0, pageDone);
        }
    } catch (const Cancelled&) {
        if (error) {
            *error = u"报表准备已取消"_s;
        }
        return false;
    } catch (const TooLarge& tooLarge) {
        if (error) {
            *error = tooLarge.message;
        }
        return false;
    }
    out.pages() = layout.takePages();
    return true;
}

} // namespace Report
