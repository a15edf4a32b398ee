/*
 * Draws a design document's report template as a white page with its bands stacked downwards, each
 * a caption strip above a body scaled from millimetres to pixels. The mouse and keys edit it:
 * inserting objects of a chosen kind, moving, resizing, band height drags, rubber-band selection,
 * arrow-key nudging and dropping data fields from the data pane. Objects are drawn by compiling a
 * clone of each item against design contexts that read the first data row or show names as
 * written, and the drawings are cached per item. The document's changed signal empties that cache.
 * liveChanged, sent during drags, only re-lays out and repaints. Drags wrap their edits in
 * beginChange/endChange on the document.
 */
#include "report/ui/designer/DesignCanvas.h"

#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/expr/Expression.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/render/PagePainter.h"
#include "report/ui/designer/DesignDocument.h"

#include <QDate>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTime>
#include <QWheelEvent>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// Pixel sizes independent of zoom: the grey border around the paper, band caption height, gap
// between bands, selection handle size, and the distance the mouse must travel before a press
// becomes a drag.
constexpr double PageMarginPx = 20; // grey space around the paper
constexpr double CaptionPx = 16; // a band's caption strip
constexpr double BandGapPx = 4;
constexpr double HandlePx = 6;
constexpr double DragThresholdPx = 3;

/// Every name resolves: fields of data sets that hold rows read their first row (cross tables and charts their
/// rows), other fields and unknown variables show as written, so objects draw while the data is incomplete.
class DesignCompileContext : public CompileContext
{
public:
    DesignCompileContext(const TRMReport& report, QString dir)
        : m_report(report)
        , m_dir(std::move(dir))
    {
    }

    bool resolveField(
        const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error) override
    {
        Q_UNUSED(error);
        qsizetype s = m_sources.indexOf(source);
        if (s < 0) {
            s = m_sources.size();
            m_sources.append(source);
            TRMDBDataSet* dataSource = m_report.findDataSource(source);
            // A set that cannot open (no data yet) is simply not read.
            m_sets.append(dataSource && dataSource->open() ? dataSource->dataSet() : nullptr);
            m_fields.append(QStringList());
        }
        qsizetype f = m_fields[s].indexOf(field);
        if (f < 0) {
            f = m_fields[s].size();
            m_fields[s].append(field);
        }
        *sourceIndex = static_cast<int>(s);
        *fieldIndex = static_cast<int>(f);
        return true;
    }
    void noteTotalPages() override
    {
    }
    QString templateDir() const override
    {
        return m_dir;
    }
    bool userVariable(const QString& name, QVariant* value) const override
    {
        *value = u"[%1]"_s.arg(name);
        return true;
    }

    /// The data set of source @p s (nullptr when it has no rows) and the field's position in it (-1: none).
    std::pair<const TClientDataSet*, int> column(int s, int f) const
    {
        // The field is looked up by name in the set on each call. A set with no rows, or a missing
        // one, gives {nullptr, -1}, and callers fall back to the written form.
        const TClientDataSet* set = m_sets.value(s);
        if (!set || set->recordCount() == 0) {
            return {nullptr, -1};
        }
        return {set, set->findField(m_fields.value(s).value(f))};
    }
    QString written(int s, int f) const
    {
        // The field as written in an expression: [source."field"].
        return u"[%1.\"%2\"]"_s.arg(m_sources.value(s), m_fields.value(s).value(f));
    }

private:
    const TRMReport& m_report;
    QString m_dir;
    QStringList m_sources;
    QList<const TClientDataSet*> m_sets;
    QList<QStringList> m_fields;
};

class DesignEvalContext : public EvalContext
{
public:
    explicit DesignEvalContext(const DesignCompileContext& names)
        : m_names(names)
    {
    }
    QVariant fieldValue(int sourceIndex, int fieldIndex) const override
    {
        const auto [set, field] = m_names.column(sourceIndex, fieldIndex);
        // A field found in a set with rows reads row 0. Otherwise the value is the written name,
        // so the object shows which field it uses.
        return field >= 0 ? set->valueAt(0, field) : QVariant(m_names.written(sourceIndex, fieldIndex));
    }
    QString fieldText(int sourceIndex, int fieldIndex) const override
    {
        const auto [set, field] = m_names.column(sourceIndex, fieldIndex);
        return field >= 0 ? set->textAt(0, field) : m_names.written(sourceIndex, fieldIndex);
    }
    QVariant variable(Variable variable) const override
    {
        // Page number, total pages and line number are all 1, and date and time are the current
        // ones. Other variables give an empty QVariant.
        switch (variable) {
        case Variable::PageNumber:
        case Variable::TotalPages:
        case Variable::LineNumber:
            return 1;
        case Variable::Date:
            return QDate::currentDate();
        case Variable::Time:
            return QTime::currentTime();
        }
        return {};
    }
    QVariant aggregate(AggregateKind kind, const ExprNode* argument, int sourceIndex) const override
    {
        Q_UNUSED(kind);
        Q_UNUSED(argument);
        Q_UNUSED(sourceIndex);
        // Aggregates always evaluate to 0 in the designer.
        return 0;
    }
    int sourceRowCount(int sourceIndex) const override
    {
        const auto [set, field] = m_names.column(sourceIndex, 0);
        Q_UNUSED(field);
        // Row count comes from the set alone, so field 0 is used just to reach column(). 0 when
        // the source has no rows.
        return set ? set->recordCount() : 0;
    }
    QVariant sourceValue(int sourceIndex, int row, int fieldIndex) const override
    {
        const auto [set, field] = m_names.column(sourceIndex, fieldIndex);
        // Row-wise reads (cross tables, charts) return an empty QVariant outside the set's rows or
        // for a field not in the set.
        return field >= 0 && row >= 0 && row < set->recordCount() ? set->valueAt(row, field) : QVariant();
    }

private:
    const DesignCompileContext& m_names;
};

} // namespace

QString DesignCanvas::fieldMimeType()
{
    return u"application/x-korvane-report-field"_s;
}

DesignCanvas::DesignCanvas(DesignDocument& document, QWidget* parent)
    : QWidget(parent)
    , m_document(document)
{
    setObjectName(u"designCanvas"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(true);
    // A committed change can alter any item's appearance, so the drawing cache is dropped. Live
    // changes during a drag keep it (see designObjects).
    connect(&m_document, &DesignDocument::changed, this, [this] {
        m_cache.clear();
        relayout();
        update();
    });
    connect(&m_document, &DesignDocument::liveChanged, this, [this] {
        relayout();
        update();
    });
    connect(&m_document, &DesignDocument::selectionChanged, this, qOverload<>(&QWidget::update));
    relayout();
}

DesignCanvas::~DesignCanvas() = default;

double DesignCanvas::zoom() const
{
    return m_zoom;
}

void DesignCanvas::setZoom(double zoom)
{
    // The zoom is clamped to 0.25–8, and the page size is recomputed because every rectangle
    // depends on it.
    m_zoom = std::clamp(zoom, 0.25, 8.0);
    relayout();
    update();
}

QString DesignCanvas::insertKind() const
{
    return m_insertKind;
}

void DesignCanvas::setInsertKind(const QString& kind)
{
    m_insertKind = kind;
    // A non-empty kind puts the canvas in insert mode: the next press on a band places an object
    // of that kind.
    setCursor(kind.isEmpty() ? Qt::ArrowCursor : Qt::CrossCursor);
}

double DesignCanvas::scale() const
{
    // Pixels per millimetre: logical DPI over 25.4 times the zoom. Example: 96 dpi at zoom 1 gives
    // about 3.78.
    return logicalDpiX() / 25.4 * m_zoom;
}

// Rebuilds m_areas top to bottom. Each band gets a 16 px caption, then a body of its height in mm
// times scale, then a 4 px gap. Example at 96 dpi, zoom 1, top margin 10 mm: the first caption
// starts at y = 20 + 37.8 = 57.8, and a 20 mm band's body follows at y 73.8 with a height of 75.6.
void DesignCanvas::relayout()
{
    const ReportTemplate* tmpl = m_document.reportTemplate();
    const double s = scale();
    const QSizeF paper = tmpl->pageSize() * s;
    const double left = PageMarginPx + tmpl->leftMargin() * s;
    // The band width is the paper width minus both side margins, but never below 10 px.
    const double width = std::max(10.0, paper.width() - (tmpl->leftMargin() + tmpl->rightMargin()) * s);
    double y = PageMarginPx + tmpl->topMargin() * s;
    m_areas.clear();
    for (Band* band : tmpl->bands()) {
        BandArea area;
        area.band = band;
        area.caption = QRectF(left, y, width, CaptionPx);
        y += CaptionPx;
        area.body = QRectF(left, y, width, band->height() * s);
        y += area.body.height() + BandGapPx;
        m_areas.append(area);
    }
    // The page grows downwards when the bands need more than the paper's height, so every band
    // stays on the drawn page.
    const double height = std::max(paper.height(), y - PageMarginPx + tmpl->bottomMargin() * s);
    m_page = QRectF(PageMarginPx, PageMarginPx, paper.width(), height);
    m_size = QSize(static_cast<int>(m_page.right() + PageMarginPx), static_cast<int>(m_page.bottom() + PageMarginPx));
    // Resizing here keeps the enclosing scroll area's range in step with the zoom and the band
    // heights.
    resize(m_size);
    updateGeometry();
}

QSize DesignCanvas::sizeHint() const
{
    return m_size;
}

const DesignCanvas::BandArea* DesignCanvas::areaOf(const Band* band) const
{
    for (const BandArea& area : m_areas) {
        if (area.band == band) {
            return &area;
        }
    }
    return nullptr;
}

QRectF DesignCanvas::bandRect(const Band* band) const
{
    const BandArea* area = areaOf(band);
    return area ? area->body : QRectF();
}

QRectF DesignCanvas::itemRect(const Item* item) const
{
    const BandArea* area = areaOf(m_document.bandOf(item));
    if (!area) {
        return {};
    }
    const double s = scale();
    const QRectF g = item->geometry();
    // The item's geometry is in millimetres relative to its band's body. Example: left 10 mm in a
    // body starting at x 57.8, at 3.78 px/mm, gives x 95.6. An item whose band has no area gives
    // an empty rectangle.
    return QRectF(area->body.left() + g.left() * s, area->body.top() + g.top() * s, g.width() * s, g.height() * s);
}

Band* DesignCanvas::bandAt(const QPointF& point) const
{
    for (const BandArea& area : m_areas) {
        // A band is hit by its caption as well as its body.
        if (area.caption.united(area.body).contains(point)) {
            return area.band;
        }
    }
    return nullptr;
}

Item* DesignCanvas::itemAt(const QPointF& point) const
{
    // Later objects are drawn on top: they win.
    for (auto area = m_areas.crbegin(); area != m_areas.crend(); ++area) {
        if (!area->band) {
            continue;
        }
        const QList<Item*> items = area->band->items();
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            // Hit testing grows each rectangle by 2 px on every side so thin objects (lines) can
            // still be grabbed.
            if (itemRect(*it).adjusted(-2, -2, 2, 2).contains(point)) {
                return *it;
            }
        }
    }
    return nullptr;
}

QList<QRectF> DesignCanvas::handles(const QRectF& rect) const
{
    // Clockwise from the top-left corner: corners and edge middles.
    const QPointF points[] = {
        rect.topLeft(),
        QPointF(rect.center().x(), rect.top()),
        rect.topRight(),
        QPointF(rect.right(), rect.center().y()),
        rect.bottomRight(),
        QPointF(rect.center().x(), rect.bottom()),
        rect.bottomLeft(),
        QPointF(rect.left(), rect.center().y()),
    };
    QList<QRectF> list;
    for (const QPointF& p : points) {
        // Each handle is a HandlePx square centred on its point. Indexes 0–7 run clockwise from
        // the top-left corner. mouseMoveEvent's resize code and cursor choice rely on this order.
        list.append(QRectF(p.x() - HandlePx / 2, p.y() - HandlePx / 2, HandlePx, HandlePx));
    }
    return list;
}

int DesignCanvas::handleAt(const QPointF& point) const
{
    const QList<Item*> items = m_document.selectedItems();
    // Handles are live only when exactly one object is selected and nothing else, such as a band,
    // is selected with it.
    if (items.size() != 1 || m_document.selection().size() != 1) {
        return -1;
    }
    const QList<QRectF> list = handles(itemRect(items.first()));
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].adjusted(-2, -2, 2, 2).contains(point)) {
            return i;
        }
    }
    return -1;
}

const QList<PreparedObject>& DesignCanvas::designObjects(const Item* item) const
{
    // A moved object keeps its drawing (drags stay smooth with costly kinds); a resized one is drawn again.
    auto it = m_cache.find(item);
    // A cached drawing is reused only while the item's size is unchanged. A position change just
    // shifts the cached rectangles by the same millimetre delta.
    if (it != m_cache.end() && it->geometry.size() == item->geometry().size()) {
        const QPointF delta = item->geometry().topLeft() - it->geometry.topLeft();
        if (!delta.isNull()) {
            for (PreparedObject& object : it->objects) {
                object.rect.translate(delta);
            }
            it->geometry = item->geometry();
        }
        return it->objects;
    }
    Cached cached;
    cached.geometry = item->geometry();
    // cloneItem may return nothing. The item is then cached with no objects and shows as a
    // labelled box in paintBand.
    if (std::unique_ptr<Item> copy {DesignDocument::cloneItem(*item)}) {
        const QString file = m_document.report().fileName();
        DesignCompileContext compile(m_document.report(), file.isEmpty() ? QString() : QFileInfo(file).absolutePath());
        // (A copy: drawing never touches the template's objects.) A memo that is not compiled shows its text as
        // written, brackets included.
        const bool ready = qobject_cast<MemoItem*>(copy.get()) || copy->compile(compile, nullptr);
        if (ready) {
            DesignEvalContext eval(compile);
            copy->produce(eval, cached.objects);
        }
    }
    // The cache entry is created or replaced, and a reference into the cache is returned. It stays
    // valid until the next insert or clear.
    return m_cache.insert(item, cached)->objects;
}

void DesignCanvas::paintBand(QPainter& painter, const BandArea& area) const
{
    Band* band = area.band;
    const bool selected = m_document.isSelected(band);
    painter.fillRect(area.caption, selected ? QColor(0x9f, 0xc5, 0xf8) : QColor(0xe4, 0xe9, 0xf2));
    painter.setPen(QColor(0x30, 0x30, 0x30));
    QFont font = this->font();
    font.setPixelSize(11);
    painter.setFont(font);
    QString caption = u"%1：%2"_s.arg(band->name(), DesignDocument::bandTypeText(band->bandType()));
    if (band->isDataBand()) {
        // Data bands name their source, or the main data source when none is set.
        caption += u"（%1）"_s.arg(band->dataSource().isEmpty() ? u"主数据源"_s : band->dataSource());
    }
    painter.drawText(area.caption.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, caption);

    // Grid dots where they are far enough apart to help.
    const double step = m_document.gridSize() * scale();
    // Grid dots are drawn only when their spacing is at least 6 px. Example: a 1 mm grid at 3.78
    // px/mm is skipped, while a 2 mm grid (7.56 px) shows.
    if (step >= 6) {
        painter.setPen(QColor(0xc8, 0xc8, 0xc8));
        for (double y = area.body.top(); y < area.body.bottom(); y += step) {
            for (double x = area.body.left(); x < area.body.right(); x += step) {
                painter.drawPoint(QPointF(x, y));
            }
        }
    }
    painter.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1, Qt::DashLine));
    painter.drawRect(area.body);

    const QList<Item*> items = band->items();
    for (const Item* item : items) {
        PreparedPage page;
        page.objects = designObjects(item);
        painter.save();
        // Prepared objects are relative to the band body, so the painter is moved to the body's
        // top-left corner first. save/restore keeps the later rectangles in canvas coordinates.
        painter.translate(area.body.topLeft());
        PagePainter::paint(painter, page, scale());
        painter.restore();
        const QRectF r = itemRect(item);
        if (page.objects.isEmpty()) {
            // Objects that print nothing (dialog controls, empty pictures) show their kind and caption.
            QString label = ItemFactory::displayName(item->kind());
            if (const QString caption = item->property("caption").toString(); !caption.isEmpty()) {
                label += u"：%1"_s.arg(caption);
            }
            painter.setPen(QColor(0x80, 0x80, 0x80));
            painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, label);
        }
        painter.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
    }
}

void DesignCanvas::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    // A dark copy offset by 3 px under the white page gives it a shadow.
    painter.fillRect(m_page.translated(3, 3), QColor(0x40, 0x40, 0x40));
    painter.fillRect(m_page, Qt::white);
    const ReportTemplate* tmpl = m_document.reportTemplate();
    const double s = scale();
    const QRectF margins = m_page.adjusted(
        tmpl->leftMargin() * s, tmpl->topMargin() * s, -tmpl->rightMargin() * s, -tmpl->bottomMargin() * s);
    painter.setPen(QPen(QColor(0xd0, 0xd0, 0xff), 1, Qt::DashLine));
    painter.drawRect(margins);
    if (m_areas.isEmpty()) {
        painter.setPen(QColor(0x90, 0x90, 0x90));
        painter.drawText(margins, Qt::AlignCenter, u"用“插入”菜单添加栏，再把对象放到栏上"_s);
    }
    for (const BandArea& area : m_areas) {
        if (area.band) {
            paintBand(painter, area);
        }
    }

    // Selection on top of everything.
    const QList<Item*> selected = m_document.selectedItems();
    // Handles are drawn for every selected item, but only a single selection (see handleAt) gets
    // all eight in the selection colour. Otherwise the corners alone (even indexes) are drawn in
    // grey, as they cannot be dragged.
    const bool single = selected.size() == 1 && m_document.selection().size() == 1;
    for (const Item* item : selected) {
        const QRectF r = itemRect(item);
        painter.setPen(QPen(QColor(0x1e, 0x64, 0xdc), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        painter.setBrush(single ? QColor(0x1e, 0x64, 0xdc) : QColor(0x90, 0x90, 0x90));
        const QList<QRectF> list = handles(r);
        for (int i = 0; i < list.size(); i += single ? 1 : 2) {
            painter.drawRect(list[i]);
        }
    }
    // The dashed rectangle is drawn only after the drag threshold is passed, for rubber-band
    // selection or for sizing a new object.
    if (m_dragStarted && (m_drag == Drag::Rubber || m_drag == Drag::Insert)) {
        painter.setPen(QPen(QColor(0x1e, 0x64, 0xdc), 1, Qt::DashLine));
        painter.setBrush(QColor(0x1e, 0x64, 0xdc, 0x20));
        painter.drawRect(QRectF(m_pressPos, m_currentPos).normalized());
    }
}

void DesignCanvas::mousePressEvent(QMouseEvent* event)
{
    // Takes the keyboard focus for arrow keys, Delete and Escape, even on non-left clicks, which
    // do nothing else.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF pos = event->position();
    // Ctrl or Shift toggles selection instead of replacing it.
    const bool toggle = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    m_pressPos = pos;
    m_currentPos = pos;
    m_dragStarted = false;
    m_drag = Drag::None;
    m_geometryAtPress.clear();

    // In insert mode a press only remembers the band under the mouse. A press outside any band
    // starts nothing, and the insert kind stays.
    if (!m_insertKind.isEmpty()) {
        m_dragBand = bandAt(pos);
        if (m_dragBand) {
            m_drag = Drag::Insert;
        }
        return;
    }
    // Order of precedence: resize handle, then a band's bottom edge, then an object, then a band,
    // then empty space.
    m_handle = handleAt(pos);
    if (m_handle >= 0) {
        Item* item = m_document.selectedItems().first();
        // The start geometry is keyed by item name. Every drag computes from these values plus the
        // total mouse offset, so rounding does not build up between moves.
        m_geometryAtPress.insert(item->name(), item->geometry());
        m_drag = Drag::Resize;
        return;
    }
    for (const BandArea& area : m_areas) {
        // A band's bottom edge counts within 3 px vertically and inside its width, unless an
        // object lies under the mouse there.
        if (area.band && std::abs(pos.y() - area.body.bottom()) <= 3 && pos.x() >= area.body.left()
            && pos.x() <= area.body.right() && !itemAt(pos)) {
            m_document.select(area.band);
            m_dragBand = area.band;
            m_bandHeightAtPress = area.band->height();
            m_drag = Drag::BandHeight;
            return;
        }
    }
    if (Item* item = itemAt(pos)) {
        if (toggle) {
            m_document.select(item, true);
        } else if (!m_document.isSelected(item)) {
            m_document.select(item);
        }
        // A Ctrl/Shift click that just unselected the object starts no move.
        if (m_document.isSelected(item)) {
            for (Item* selected : m_document.selectedItems()) {
                m_geometryAtPress.insert(selected->name(), selected->geometry());
            }
            m_anchorName = item->name();
            m_drag = Drag::Move;
        }
        return;
    }
    if (Band* band = bandAt(pos)) {
        m_document.select(band, toggle);
        // A press on a band's body starts a rubber band. A press on its caption only selects the
        // band.
        if (bandRect(band).contains(pos)) {
            m_drag = Drag::Rubber;
        }
        return;
    }
    if (!toggle) {
        m_document.clearSelection();
    }
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_drag == Drag::None) {
        // Show what a press would do.
        bool edge = false;
        for (const BandArea& area : m_areas) {
            // Unlike the press test, this edge test has no right-hand limit and ignores objects,
            // so the cursor may show before a press can act on it.
            edge = edge || (std::abs(pos.y() - area.body.bottom()) <= 3 && area.body.left() <= pos.x());
        }
        const int handle = handleAt(pos);
        if (!m_insertKind.isEmpty()) {
            setCursor(Qt::CrossCursor);
        } else if (handle >= 0) {
            // Handle index mod 4 gives the cursor: 0 and 4 (top-left, bottom-right) diagonal, 2
            // and 6 the other diagonal, 1 and 5 vertical, 3 and 7 horizontal.
            setCursor(handle % 4 == 0 ? Qt::SizeFDiagCursor
                    : handle % 4 == 2 ? Qt::SizeBDiagCursor
                    : handle % 4 == 1 ? Qt::SizeVerCursor
                                      : Qt::SizeHorCursor);
        } else if (edge) {
            setCursor(Qt::SizeVerCursor);
        } else {
            setCursor(Qt::ArrowCursor);
        }
        return;
    }
    m_currentPos = pos;
    if (!m_dragStarted) {
        // Movements under 3 px (Manhattan) from the press are ignored, so a plain click neither
        // moves nor resizes anything.
        if ((pos - m_pressPos).manhattanLength() < DragThresholdPx) {
            return;
        }
        m_dragStarted = true;
        if (m_drag == Drag::Move || m_drag == Drag::Resize || m_drag == Drag::BandHeight) {
            // The document is told about the change only once the drag really starts. A move that
            // never starts also never calls endChange in mouseReleaseEvent.
            m_document.beginChange();
        }
    }
    const double s = scale();
    // Mouse offset since the press, converted to millimetres.
    const QPointF delta = (pos - m_pressPos) / s;
    switch (m_drag) {
    case Drag::Move: {
        // The object under the mouse snaps to the grid; the others keep their distance to it.
        const QRectF anchor = m_geometryAtPress.value(m_anchorName);
        // Only the grabbed object is snapped, and its snapped offset is applied to the rest.
        // Example: anchor left 12 mm plus 4.3 mm gives 16.3. If snap rounds it to 15, every
        // selected object moves 3 mm.
        const QPointF snapped(m_document.snap(anchor.left() + delta.x()) - anchor.left(),
            m_document.snap(anchor.top() + delta.y()) - anchor.top());
        for (Item* item : m_document.selectedItems()) {
            const QRectF start = m_geometryAtPress.value(item->name(), item->geometry());
            // Left is kept at 0 or more, while top may be negative here until finishMove settles
            // the band.
            item->setLeft(std::max(0.0, start.left() + snapped.x()));
            item->setTop(start.top() + snapped.y()); // may leave the band for now: dropped on another band later
        }
        m_document.notifyLiveChange();
        break;
    }
    case Drag::Resize: {
        Item* item = m_document.selectedItems().value(0);
        if (!item) {
            break;
        }
        QRectF r = m_geometryAtPress.value(item->name());
        const int h = m_handle;
        // Handles 0, 6 and 7 move the left edge, which stays at 0 or more and never passes the
        // right edge. The lines below treat the right, top and bottom edges the same way, so the
        // size never goes negative.
        if (h == 0 || h == 6 || h == 7) {
            r.setLeft(std::min(r.right(), std::max(0.0, m_document.snap(r.left() + delta.x()))));
        }
        if (h == 2 || h == 3 || h == 4) {
            r.setRight(std::max(r.left(), m_document.snap(r.right() + delta.x())));
        }
        if (h == 0 || h == 1 || h == 2) {
            r.setTop(std::min(r.bottom(), std::max(0.0, m_document.snap(r.top() + delta.y()))));
        }
        if (h == 4 || h == 5 || h == 6) {
            r.setBottom(std::max(r.top(), m_document.snap(r.bottom() + delta.y())));
        }
        item->setGeometry(r);
        m_document.notifyLiveChange();
        break;
    }
    case Drag::BandHeight:
        if (m_dragBand) {
            // The band height is the press height plus the snapped offset, never below 0. Example:
            // 20 mm dragged down 3.3 mm gives snap(23.3).
            m_dragBand->setHeight(std::max(0.0, m_document.snap(m_bandHeightAtPress + delta.y())));
            m_document.notifyLiveChange();
        }
        break;
    case Drag::Rubber:
    case Drag::Insert:
        update();
        break;
    case Drag::None:
        break;
    }
}

void DesignCanvas::finishMove()
{
    // An object dropped over another band moves into it.
    const double s = scale();
    for (Item* item : m_document.selectedItems()) {
        const QRectF r = itemRect(item);
        Band* target = nullptr;
        for (const BandArea& area : m_areas) {
            if (area.band
                && area.body.adjusted(0, -CaptionPx, 0, 0).contains(QPointF(area.body.left() + 1, r.top() + 1))) {
                target = area.band;
            }
        }
        Band* from = m_document.bandOf(item);
        if (target && target != from) {
            // The new top is the distance from the target body's top in millimetres, snapped and
            // kept at 0 or more after the move.
            const double top = (r.top() - bandRect(target).top()) / s;
            m_document.moveItemToBand(item, target);
            item->setTop(std::max(0.0, m_document.snap(top)));
        } else {
            // An object staying in its band only has a negative top from the drag lifted back to
            // 0.
            item->setTop(std::max(0.0, item->top()));
        }
    }
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_drag == Drag::None) {
        return;
    }
    const Drag drag = m_drag;
    // The drag mode is cleared before handling, so later mouse moves show hover cursors again even
    // if a handler below returns early.
    m_drag = Drag::None;
    const double s = scale();
    switch (drag) {
    case Drag::Move:
        if (m_dragStarted) {
            finishMove();
            m_document.endChange(u"移动"_s);
        }
        break;
    case Drag::Resize:
        // Resize and band height end the change unconditionally, because their begin happens only
        // after the drag threshold.
        m_document.endChange(u"改变大小"_s);
        break;
    case Drag::BandHeight:
        m_document.endChange(u"改变栏高"_s);
        break;
    case Drag::Rubber: {
        if (!m_dragStarted) {
            break;
        }
        const QRectF area = QRectF(m_pressPos, m_currentPos).normalized();
        QList<QObject*> picked;
        // With Ctrl or Shift the rubber band adds to the current selection. Otherwise it replaces
        // it, including any selected bands.
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            picked = m_document.selection();
        }
        for (const BandArea& bandArea : m_areas) {
            for (Item* item : bandArea.band ? bandArea.band->items() : QList<Item*>()) {
                // Any object touching the rectangle is picked, not only ones fully inside, and
                // none is added twice.
                if (area.intersects(itemRect(item)) && !picked.contains(item)) {
                    picked.append(item);
                }
            }
        }
        m_document.setSelection(picked);
        update();
        break;
    }
    case Drag::Insert: {
        const QRectF body = bandRect(m_dragBand);
        if (!m_dragBand || body.isEmpty()) {
            break;
        }
        const QString kind = m_insertKind;
        QRectF mm;
        if (m_dragStarted) {
            const QRectF r = QRectF(m_pressPos, m_currentPos).normalized();
            // A dragged rectangle is converted to millimetres relative to the band body. Only its
            // width and height are snapped, not its position.
            mm = QRectF((r.left() - body.left()) / s, (r.top() - body.top()) / s, r.width() / s, r.height() / s);
            mm.setWidth(m_document.snap(mm.width()));
            mm.setHeight(m_document.snap(mm.height()));
        } else {
            // A plain click inserts a 30 × 6 mm object with its top-left at the click.
            mm = QRectF((m_pressPos.x() - body.left()) / s, (m_pressPos.y() - body.top()) / s, 30, 6);
        }
        mm.moveTop(std::max(0.0, mm.top()));
        // Insert mode ends before the object is added, so the cursor returns to the arrow.
        setInsertKind({});
        m_document.addItem(kind, m_dragBand, mm);
        emit insertFinished();
        break;
    }
    case Drag::None:
        break;
    }
    m_dragStarted = false;
    m_geometryAtPress.clear();
    update();
}

void DesignCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (Item* item = itemAt(event->position())) {
        emit editRequested(item);
    }
}

void DesignCanvas::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Ctrl nudges by 0.1 mm, otherwise by one grid step. With Shift the same amounts resize the
    // selection instead of moving it.
    const double step = (event->modifiers() & Qt::ControlModifier) ? 0.1 : m_document.gridSize();
    QPointF move;
    switch (event->key()) {
    case Qt::Key_Left:
        move = QPointF(-step, 0);
        break;
    case Qt::Key_Right:
        move = QPointF(step, 0);
        break;
    case Qt::Key_Up:
        move = QPointF(0, -step);
        break;
    case Qt::Key_Down:
        move = QPointF(0, step);
        break;
    case Qt::Key_Delete:
        m_document.deleteSelection();
        return;
    case Qt::Key_Escape:
        // Escape first leaves insert mode. Only when not inserting does it clear the selection.
        if (!m_insertKind.isEmpty()) {
            setInsertKind({});
            emit insertFinished();
        } else {
            m_document.clearSelection();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    if (shift) {
        m_document.resizeSelection(QSizeF(move.x(), move.y()));
    } else {
        m_document.moveSelection(move);
    }
}

void DesignCanvas::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event); // the scroll area scrolls
        return;
    }
    // Each standard wheel notch (120) multiplies the zoom by 1.15, e.g. 1.0 to 1.15 per notch up.
    // zoomChanged then reports the clamped value.
    setZoom(m_zoom * std::pow(1.15, event->angleDelta().y() / 120.0));
    emit zoomChanged(m_zoom);
    event->accept();
}

void DesignCanvas::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(fieldMimeType())) {
        event->acceptProposedAction();
    }
}

void DesignCanvas::dragMoveEvent(QDragMoveEvent* event)
{
    // A field drag is accepted only over a band, so the cursor shows where a drop will be refused.
    if (event->mimeData()->hasFormat(fieldMimeType()) && bandAt(event->position())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DesignCanvas::dropEvent(QDropEvent* event)
{
    const QStringList parts = QString::fromUtf8(event->mimeData()->data(fieldMimeType())).split(u'\n');
    Band* band = bandAt(event->position());
    if (parts.size() != 2 || !band) {
        event->ignore();
        return;
    }
    const QRectF body = bandRect(band);
    const double s = scale();
    const QPointF mm(
        (event->position().x() - body.left()) / s, std::max(0.0, (event->position().y() - body.top()) / s));
    m_document.addFieldMemo(band, parts[0], parts[1], mm);
    event->acceptProposedAction();
}

} // namespace Report
