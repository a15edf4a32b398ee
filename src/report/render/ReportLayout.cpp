/*
 * Turns a report template and its data sources into prepared pages of positioned objects.
 * ReportLayout::run has the Layout compile every item's expressions, resolving fields and user
 * variables, and then runs one layout pass, or two when an expression reads the total page count:
 * the first pass only counts pages, and the second fills them with that count known. A pass opens
 * the first page with titles and headers, walks each root node of the data tree recursively
 * through group headers, data bands, detail nodes and group footers, and then places column
 * footers and summaries. m_y moves down the page as bands are placed; a band that would pass the
 * space left above the footers breaks the page or is split across pages. Cancellation and size
 * limits are thrown as exceptions from any depth and caught only in run.
 */
#include "report/render/ReportLayout.h"

#include "data/dataset/TClientDataSet.h"
#include "report/expr/Expression.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ReportTemplate.h"
#include "report/prepared/PreparedReport.h"
#include "report/prepared/TextMetrics.h"
#include "report/render/DataTree.h"
#include "report/render/Totals.h"

#include <QDate>
#include <QTime>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// Tolerance in millimetres for position comparisons, so rounding does not push an object that
// exactly meets a cut or the page end onto the next page.
constexpr double Epsilon = 0.001;

/// Thrown when the caller cancelled; caught by ReportLayout::run.
struct Cancelled {
};

/// Thrown when the prepare would create more than the input allows; caught by ReportLayout::run.
struct TooLarge {
    QString message;
};

// Every band type not listed here maps to Data.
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

/// A band's objects before placement; coordinates relative to the band's top-left corner.
struct BandInstance {
    QList<PreparedObject> objects;
    // The design height, or for a stretching band the lowest item bottom when that is greater.
    double height = 0;
};

/// Places the bands page after page: the data tree says which bands print for which rows, the totals which
/// rows a band's aggregates read; this class holds the pages and what is current while they are filled.
class Layout : public CompileContext, public EvalContext
{
public:
    // Members are initialised in declaration order, so m_tree is built before m_fixed refers to
    // its fixed bands and before m_totals is constructed from it.
    explicit Layout(const ReportLayout::Input& input)
        : m_input(input)
        , m_template(*input.reportTemplate)
        , m_tree(input.dataSources, input.mainDataSource)
        , m_totals(m_tree)
    {
    }

    bool compile(QString* error);
    // totalPages is 0 when the count is not yet known; pageDone receives the 0-based index of each
    // finished page.
    void runPass(int totalPages, const std::function<void(int)>& pageDone);
    bool usesTotalPages() const
    {
        return m_usesTotalPages;
    }
    // Moves the pages out, so the layout holds none until another pass runs.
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
    // Called during compile by expressions that read the total page count; run then makes two
    // passes.
    void noteTotalPages() override
    {
        m_usesTotalPages = true;
    }
    QString templateDir() const override
    {
        return m_input.templateDir;
    }
    // The match is case-insensitive, so among names that differ only by case the first in the
    // map's order wins.
    bool userVariable(const QString& name, QVariant* value) const override;

    // EvalContext
    QVariant fieldValue(int sourceIndex, int fieldIndex) const override;
    QString fieldText(int sourceIndex, int fieldIndex) const override;
    QVariant variable(Variable variable) const override;
    QVariant aggregate(AggregateKind kind, const ExprNode* argument, int sourceIndex) const override;
    int sourceRowCount(int sourceIndex) const override;
    QVariant sourceValue(int sourceIndex, int row, int fieldIndex) const override;

private:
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
    void runData(const DataNode* node, const QList<int>& rows);

    const ReportLayout::Input& m_input;
    const ReportTemplate& m_template;
    DataTree m_tree;
    const FixedBands& m_fixed = m_tree.fixedBands();
    Totals m_totals;
    bool m_usesTotalPages = false;

    // state of a pass
    QList<PreparedPage> m_pages;
    PreparedPage m_page;
    bool m_pageOpen = false;
    // Next free vertical position on the current page, in mm from the page's top.
    double m_y = 0;
    // Set once a body band has been placed on the page; a page break is only worth making when
    // this is set.
    bool m_pageHasBody = false;
    // True while data bands are walked; it decides whether column footers are reserved and printed
    // at each page end and whether column headers repeat on new pages.
    bool m_inData = false;
    int m_totalPages = 0;
    QDate m_date;
    QTime m_time;
    /// Current row per used source, -1 none; the totals move it while they evaluate their argument.
    mutable std::vector<int> m_row;
    // 1-based number of the current row within the run of its data node.
    int m_line = 0;
    // A group whose header has printed and whose footer has not yet printed; row is the group's
    // first row, made current again when the header repeats on a new page.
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

// Registers the source with the data tree first, so a field of an unknown source fails there with
// the tree's own error.
bool Layout::resolveField(
    const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error)
{
    if (!m_tree.useSource(source, sourceIndex, error)) {
        return false;
    }
    const UsedSource& used = m_tree.source(*sourceIndex);
    *fieldIndex = used.data->findField(field);
    if (*fieldIndex < 0) {
        if (error) {
            *error = u"数据源 %1 没有字段：%2"_s.arg(used.name, field);
        }
        return false;
    }
    return true;
}

// Item compile errors are replaced by the data tree's error text whenever the tree has recorded
// one.
bool Layout::compile(QString* error)
{
    if (!m_template.checkNames(error) || !m_tree.build(m_template, *this, error)) {
        return false;
    }
    for (Band* band : m_template.bands()) {
        for (Item* item : band->items()) {
            if (!item->compile(*this, error)) {
                if (error && !m_tree.dataError().isEmpty()) {
                    *error = m_tree.dataError();
                }
                return false;
            }
        }
    }
    return true;
}

// --- values ----------------------------------------------------------------------------------

int Layout::sourceRowCount(int sourceIndex) const
{
    return m_tree.rowCount(sourceIndex);
}

// Rows outside the source give an empty QVariant instead of reaching the data set.
QVariant Layout::sourceValue(int sourceIndex, int row, int fieldIndex) const
{
    if (row < 0 || row >= sourceRowCount(sourceIndex)) {
        return {};
    }
    return m_tree.source(sourceIndex).data->valueAt(row, fieldIndex);
}

// Reads the source's current row from m_row; -1 means no row and gives an empty value.
QVariant Layout::fieldValue(int sourceIndex, int fieldIndex) const
{
    const int row = m_row[size_t(sourceIndex)];
    return row < 0 ? QVariant() : m_tree.source(sourceIndex).data->valueAt(row, fieldIndex);
}

QString Layout::fieldText(int sourceIndex, int fieldIndex) const
{
    const int row = m_row[size_t(sourceIndex)];
    return row < 0 ? QString() : m_tree.source(sourceIndex).data->textAt(row, fieldIndex);
}

QVariant Layout::variable(Variable variable) const
{
    switch (variable) {
    case Variable::PageNumber:
        // Pages are appended only when finished, so this is the number of the page being filled.
        return static_cast<int>(m_pages.size()) + 1;
    case Variable::TotalPages:
        // Stays 0 throughout the first of two passes.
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
    // The totals may move entries of m_row while evaluating the argument, which is why m_row is
    // mutable.
    return m_totals.aggregate(kind, argument, sourceIndex, m_row, *this);
}

// --- placement -------------------------------------------------------------------------------

BandInstance Layout::produce(Band* band)
{
    // Checked once per band produced, so cancellation is noticed even inside one long page.
    if (m_input.cancel && m_input.cancel->load()) {
        throw Cancelled();
    }
    BandInstance instance;
    instance.height = band->height();
    double bottom = 0;
    for (Item* item : band->items()) {
        const qsizetype first = instance.objects.size();
        const double h = item->produce(*this, instance.objects);
        // Example: an item designed 10 mm high whose text needs 25 mm is clipped back to 10 mm,
        // and the band keeps its design height.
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
        // Example: an item at top 5 producing 30 mm gives bottom 35, so a band designed 20 mm high
        // becomes 35 mm.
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
    // The count covers the whole pass, so the limit applies to the prepared report as a whole and
    // not to each page.
    m_objectCount += instance.objects.size();
    if (m_objectCount > m_input.maxObjects) {
        throw TooLarge {u"报表太大：内容超过 %1 个对象，请减少数据或报表中的对象"_s.arg(m_input.maxObjects)};
    }
    // Band-relative coordinates become page coordinates: the band's left edge sits at the
    // template's left margin.
    const QPointF offset(m_template.leftMargin(), y);
    for (PreparedObject object : instance.objects) {
        object.rect.translate(offset);
        m_page.objects.append(std::move(object));
    }
}

// Example: page height 297, bottom margin 10, a 15 mm page footer and, while in data, an 8 mm
// column footer give 297 − 10 − 23 = 264.
double Layout::contentBottom() const
{
    double reserve = 0;
    for (Band* band : m_fixed.pageFooters) {
        reserve += band->height();
    }
    if (m_inData) {
        for (Band* band : m_fixed.columnFooters) {
            reserve += band->height();
        }
    }
    return m_template.pageSize().height() - m_template.bottomMargin() - reserve;
}

// A negative y flows the band at m_y and advances m_y; any other y places it there without moving
// m_y. The totals' scope is swapped in only for this band's aggregates.
void Layout::placeFixed(Band* band, const Scope& scope, double y)
{
    const Scope saved = m_totals.exchangeScope(scope);
    const BandInstance instance = produce(band);
    put(instance, y < 0 ? m_y : y);
    if (y < 0) {
        m_y += instance.height;
    }
    m_totals.exchangeScope(saved);
}

// Titles print only on the first page, which is the one started while m_pages is empty. Column
// headers always print there, and on later pages only while in data and when set to print on every
// page. Open group headers repeat with their group's first row made current for the moment.
void Layout::startPage()
{
    m_page = PreparedPage();
    m_page.size = m_template.pageSize();
    m_pageOpen = true;
    m_pageHasBody = false;
    m_y = m_template.topMargin();
    m_totals.clearPage();
    if (m_pages.isEmpty()) {
        for (Band* band : std::as_const(m_fixed.titles)) {
            placeFixed(band, m_totals.wholeScope(), -1);
        }
    }
    for (Band* band : std::as_const(m_fixed.pageHeaders)) {
        placeFixed(band, m_totals.pageScope(), -1);
    }
    if (m_pages.isEmpty() || m_inData) {
        for (Band* band : std::as_const(m_fixed.columnHeaders)) {
            if (m_pages.isEmpty() || band->printOnEveryPage()) {
                placeFixed(band, m_totals.wholeScope(), -1);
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

// Does nothing when no page is open, so a second call cannot add an empty page.
void Layout::finishPage()
{
    if (!m_pageOpen) {
        return;
    }
    if (m_inData) {
        for (Band* band : std::as_const(m_fixed.columnFooters)) {
            placeFixed(band, m_totals.pageScope(), -1);
        }
    }
    double bottom = m_template.pageSize().height() - m_template.bottomMargin();
    // Page footers stack upward from the bottom margin, last footer lowest; with bottom 287 and
    // footers of 10 and 5 mm, the second sits at 282 and the first at 272.
    for (qsizetype i = m_fixed.pageFooters.size() - 1; i >= 0; --i) {
        const Scope saved = m_totals.exchangeScope(m_totals.pageScope());
        const BandInstance instance = produce(m_fixed.pageFooters[i]);
        bottom -= instance.height;
        put(instance, bottom);
        m_totals.exchangeScope(saved);
    }
    m_pages.append(std::move(m_page));
    m_pageOpen = false;
    // The page is appended before the check, so the limit is exceeded by exactly one page when it
    // throws.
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
    // An object fits when it ends above the cut, or when it is text that starts above the cut with
    // at least one whole line there.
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
    // The remaining part of the band, from offset to extent, does not fit below m_y; guard stops
    // the loop after 10000 pages.
    while (m_y + (extent - offset) > contentBottom() + Epsilon && guard++ < 10000) {
        // The cut is the page end in band coordinates; with offset 0, m_y 200 and contentBottom
        // 264, the cut is at 64.
        const double cut = offset + std::max(0.0, contentBottom() - m_y);
        // On an empty page, breaking again would only make more empty pages, so when nothing fits
        // the loop stops and the rest is placed as it is.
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
                    // Example: text from 50 to 90 with eight 5 mm lines, cut at 64 and two lines
                    // fitting: the upper part keeps two lines and ends at 64, while the rest keeps
                    // six lines from 64, at least 30 mm plus padding high.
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
                        // Starting at the cut puts the object at the top of the next page's part;
                        // it may now end below the band, which extent accounts for.
                        object.rect.moveTop(cut); // no line fits: the memo moves down whole
                    }
                } else {
                    object.rect.moveTop(cut);
                }
            }
            // The lowest bottom of the objects still unplaced, including those moved down, grows
            // extent after the page break.
            bottom = std::max(bottom, object.rect.bottom());
        }
        // The head is placed at m_y of the page being left; offset then advances so that the next
        // page's cut is measured from this one.
        put(head, m_y);
        m_pageHasBody = true;
        newPage();
        offset = cut;
        extent = std::max(extent, bottom);
    }
    BandInstance rest;
    // The rest is at least as high as the band's remaining extent, even when its objects end
    // higher.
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
    const Scope saved = m_totals.exchangeScope(scope);
    // A forced new page is skipped when nothing has been placed yet, so it never leaves an empty
    // page.
    if (band->startNewPage() && m_pageHasBody) {
        newPage();
    }
    BandInstance instance = produce(band);
    const double freshSpace = [&] {
        // Space on a new page below its headers; measured once per band from the current page's layout.
        return contentBottom() - m_template.topMargin();
    }();
    if (m_y + instance.height > contentBottom() + Epsilon) {
        // A page break is taken first when the band would fit on a fresh page or when the current
        // page already has body; otherwise, on an empty page, a band too tall for any page is
        // split from here. A band still too tall after the break is split as well.
        if (instance.height <= freshSpace + Epsilon || m_pageHasBody) {
            newPage();
            instance = produce(band); // the page number may have changed
        }
        splitAcrossPages(instance);
    }
    put(instance, m_y);
    m_y += instance.height;
    m_pageHasBody = true;
    m_totals.exchangeScope(saved);
}

void Layout::placeList(const QList<Band*>& bands, const Scope& scope)
{
    for (Band* band : bands) {
        placeBand(band, scope);
    }
}

// Lays out one data node for the given rows: group headers and footers at each key change, the
// node's band per row, and then each detail node for that row.
void Layout::runData(const DataNode* node, const QList<int>& rows)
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
            // Keys are evaluated as text with each row made current in turn, so they are compared
            // as text.
            keys[level].append(valueText(node->groups[level].key->evaluate(*this)));
        }
    }
    // Returns the outermost level whose key differs from the previous row's, or levels when none
    // does. Example: level-0 keys A,A,B and level-1 keys x,y,y give 1 at row 1 and 0 at row 2.
    auto changedLevel = [&](qsizetype i) -> qsizetype {
        for (qsizetype level = 0; level < levels; ++level) {
            if (keys[level][i] != keys[level][i - 1]) {
                return level;
            }
        }
        return levels;
    };
    // The group at level starting at from runs on while only deeper levels change; in the example
    // above, level 0 from row 0 ends at row 2 and level 1 ends at row 1.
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
        // Groups close innermost first with the previous row current, so footers read their
        // group's last row; each footer's scope is its group's rows.
        if (i > 0 && changed < levels) {
            m_row[size_t(source)] = rows[i - 1];
            for (qsizetype level = levels - 1; level >= changed; --level) {
                m_openGroups.removeLast();
                if (Band* footer = node->groups[level].footer) {
                    // Each removeLast pairs with the append made when the group's header printed.
                    placeBand(footer, {source, rows.mid(groupStart[level], i - groupStart[level])});
                }
            }
        }
        m_row[size_t(source)] = rows[i];
        if (i == 0 || changed < levels) {
            for (qsizetype level = changed; level < levels; ++level) {
                groupStart[level] = i;
                // The header's scope holds the whole group, so its aggregates already see rows
                // that are placed later.
                const Scope scope {source, rows.mid(i, groupEnd(level, i) - i)};
                placeBand(node->groups[level].header, scope);
                m_openGroups.append({node->groups[level].header, scope, rows[i], source});
            }
        }
        m_line = ++line;
        placeBand(node->band, {source, {rows[i]}});
        // Recorded after the band is placed.
        m_totals.notePlaced(source, rows[i]);
        for (const DataNode* detail : std::as_const(node->details)) {
            runData(detail, m_tree.detailRows(detail, rows[i]));
            // Restores this source's current row, which the detail run may have moved.
            m_row[size_t(source)] = rows[i];
        }
        m_line = line;
    }
    m_row[size_t(source)] = rows.last();
    // All groups still open close after the last row, innermost first, with that row current.
    for (qsizetype level = levels - 1; level >= 0; --level) {
        m_openGroups.removeLast();
        if (Band* footer = node->groups[level].footer) {
            placeBand(footer, {source, rows.mid(groupStart[level])});
        }
    }
    // Trims the open groups back to those that were open before this node ran.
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
    m_row.assign(size_t(m_tree.sourceCount()), -1);
    for (int i = 0; i < m_tree.sourceCount(); ++i) {
        // The data set's recNo() minus one, used as a 0-based row index; -1 means no row.
        m_row[size_t(i)] = m_tree.source(i).data->recNo() - 1;
    }
    m_line = 0;
    m_inData = false;
    m_openGroups.clear();
    m_date = QDate::currentDate();
    m_time = QTime::currentTime();
    // The first page opens before m_inData is set, so no column footers are reserved or printed on
    // it until data starts.
    startPage();
    m_inData = true;
    for (const DataNode* root : m_tree.roots()) {
        runData(root, m_tree.rowsOf(root));
    }
    // After the data, column footers print once in the flow with m_inData cleared, so finishPage
    // does not repeat them and contentBottom no longer reserves space for them; this happens only
    // when there were data roots.
    if (!m_fixed.columnFooters.isEmpty() && !m_tree.roots().isEmpty()) {
        m_inData = false;
        placeList(m_fixed.columnFooters, m_totals.pageScope());
    }
    m_inData = false;
    placeList(m_fixed.summaries, m_totals.wholeScope());
    finishPage();
}

} // namespace

// Pages reach out only on success; on failure out is left as it was and error, when given, says
// why.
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
            // The counting pass reports no pages to the caller; the second pass sees its page
            // count through the TotalPages variable.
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
