/*
 * Keeps the designer's editing state for one report's template: an undo stack of whole-template
 * snapshots, the selection, and grid settings. Every undoable edit runs through edit() or
 * beginChange()/endChange(), which serialize the template before the change and hand the
 * before/after bytes to a SnapshotCommand via pushEdit(). The selection is stored as object names
 * and resolved through findObject() on each read, so it still works after restore() re-reads the
 * template from bytes. Copy and paste carry items as a serialized scratch template holding one
 * band.
 */
#include "report/ui/designer/DesignDocument.h"

#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/items/ItemKinds.h"
#include "report/items/MemoItem.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/serial/TemplateSerializer.h"
#include "report/ui/PageSetup.h"
#include "report/ui/designer/PropertyEditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMimeData>
#include <QPageLayout>
#include <QUndoStack>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report
{

/// One edit: the template before and after it, with the selections that go with them.
class SnapshotCommand : public QUndoCommand
{
public:
    // The command holds both serialized template states and both selections, so undo and redo only
    // need restore().
    SnapshotCommand(DesignDocument& document,
        const QString& text,
        QByteArray before,
        QByteArray after,
        QStringList selectionBefore,
        QStringList selectionAfter)
        : QUndoCommand(text)
        , m_document(document)
        , m_before(std::move(before))
        , m_after(std::move(after))
        , m_selectionBefore(std::move(selectionBefore))
        , m_selectionAfter(std::move(selectionAfter))
    {
    }

    void undo() override
    {
        // Goes back to the bytes and selection captured before the edit; names that no longer
        // resolve are dropped by restore().
        m_document.restore(m_before, m_selectionBefore);
    }

    void redo() override
    {
        // QUndoStack::push() calls redo() at once, but pushEdit() pushes only after the change is
        // already applied, so that first call does nothing; later redos restore the after state.
        if (m_first) {
            m_first = false; // the edit itself has already been made
            return;
        }
        m_document.restore(m_after, m_selectionAfter);
    }

private:
    DesignDocument& m_document;
    QByteArray m_before;
    QByteArray m_after;
    QStringList m_selectionBefore;
    QStringList m_selectionAfter;
    bool m_first = true;
};

namespace
{

/// A property as the property editor names it, without its unit ("左", "文本").
QString propertyTitle(const char* property)
{
    // Keeps the text before the first " (", so a caption like "Left (mm)" becomes "Left" for undo
    // texts and error messages.
    return PropertyEditor::caption(QString::fromLatin1(property)).section(u" ("_s, 0, 0);
}

/// Where a band of each type sits among the others, top to bottom.
int bandRank(Band::BandType type)
{
    // addBand() inserts a new band after the last existing band whose rank is not above its own;
    // group headers rank above master data and group footers below detail data.
    switch (type) {
    case Band::ReportTitle:
        return 0;
    case Band::PageHeader:
        return 1;
    case Band::ColumnHeader:
        return 2;
    case Band::GroupHeader:
        return 3;
    case Band::MasterData:
        return 4;
    case Band::DetailData:
        return 5;
    case Band::GroupFooter:
        return 6;
    case Band::ColumnFooter:
        return 7;
    case Band::ReportSummary:
        return 8;
    case Band::PageFooter:
        return 9;
    }
    // Any value outside the switch ranks like MasterData.
    return 4;
}

QString bandBaseName(Band::BandType type)
{
    // The enumerator's own name from the Qt meta-enum; addBand() uses it as the base for unique
    // band names.
    const QMetaEnum metaEnum = QMetaEnum::fromType<Band::BandType>();
    return QString::fromLatin1(metaEnum.valueToKey(type));
}

} // namespace

QString DesignDocument::bandTypeText(Band::BandType type)
{
    switch (type) {
    case Band::ReportTitle:
        return u"报表标题"_s;
    case Band::PageHeader:
        return u"页头"_s;
    case Band::ColumnHeader:
        return u"栏头"_s;
    case Band::MasterData:
        return u"主项数据"_s;
    case Band::DetailData:
        return u"明细数据"_s;
    case Band::GroupHeader:
        return u"分组头"_s;
    case Band::GroupFooter:
        return u"分组尾"_s;
    case Band::ColumnFooter:
        return u"栏尾"_s;
    case Band::PageFooter:
        return u"页脚"_s;
    case Band::ReportSummary:
        return u"报表合计"_s;
    }
    // Every listed type gets a fixed caption; only other values fall back to the enumerator name.
    return bandBaseName(type); // a type added later shows under its own name
}

DesignDocument::DesignDocument(TRMReport& report, QObject* parent)
    : QObject(parent)
    , m_report(report)
    , m_undo(new QUndoStack(this))
{
    initItemKinds();
    // The saved baseline that revertToSaved() returns to.
    m_saved = snapshot();
    // The undo stack's clean flag is the single source of the modified state, forwarded inverted.
    connect(m_undo, &QUndoStack::cleanChanged, this, [this](bool clean) { emit modifiedChanged(!clean); });
}

DesignDocument::~DesignDocument() = default;

TRMReport& DesignDocument::report() const
{
    return m_report;
}

ReportTemplate* DesignDocument::reportTemplate() const
{
    return m_report.reportTemplate();
}

QUndoStack* DesignDocument::undoStack() const
{
    return m_undo;
}

bool DesignDocument::isModified() const
{
    return !m_undo->isClean();
}

void DesignDocument::markSaved()
{
    // Moves both the revert baseline and the stack's clean index to the current state.
    m_saved = snapshot();
    m_undo->setClean();
}

void DesignDocument::revertToSaved()
{
    // Read before clear(), which drops every command and leaves the stack clean.
    const bool wasModified = isModified();
    m_undo->clear();
    // The current selection is kept wherever its names still exist in the saved template.
    restore(m_saved, m_selection);
    if (wasModified) {
        emit modifiedChanged(false);
    }
}

QByteArray DesignDocument::snapshot() const
{
    // A full serialized copy of the template; each undo step stores two of these.
    return TemplateSerializer::write(*reportTemplate());
}

void DesignDocument::restore(const QByteArray& bytes, const QStringList& selection)
{
    // A failed read would leave the template empty: try it on a scratch template first and keep the current
    // state when the snapshot does not read back (a kind whose properties do not round-trip).
    ReportTemplate scratch;
    QString error;
    if (!TemplateSerializer::read(bytes, scratch, &error)) {
        qWarning("Designer: cannot restore a template state: %s", qPrintable(error));
        return;
    }
    // The scratch read above already succeeded with the same bytes, so this result is not checked.
    TemplateSerializer::read(bytes, *reportTemplate());
    m_selection.clear();
    // Names are filtered in their original order; objects missing from the restored template drop
    // out.
    for (const QString& name : selection) {
        if (reportTemplate()->findObject(name)) {
            m_selection.append(name);
        }
    }
    emit changed();
    emit selectionChanged();
}

void DesignDocument::pushEdit(const QString& text, const QByteArray& before, const QStringList& selectionBefore)
{
    QByteArray after = snapshot();
    // An edit that changed nothing adds no undo step, but views still get changed().
    if (after == before) {
        emit changed();
        return;
    }
    // The after-selection is the current m_selection, so edit lambdas set the selection before
    // this runs.
    m_undo->push(new SnapshotCommand(*this, text, before, std::move(after), selectionBefore, m_selection));
    emit changed();
}

template <typename Edit> void DesignDocument::edit(const QString& text, Edit&& change)
{
    // The change must finish synchronously; it may set m_selection, which becomes the command's
    // after-selection.
    const QByteArray before = snapshot();
    const QStringList selectionBefore = m_selection;
    change();
    pushEdit(text, before, selectionBefore);
}

void DesignDocument::beginChange()
{
    // Nested calls are ignored, so only the outermost begin records the before state and a single
    // endChange() closes it.
    if (m_inChange) {
        return;
    }
    m_inChange = true;
    m_changeBefore = snapshot();
    m_changeSelection = m_selection;
}

void DesignDocument::endChange(const QString& text)
{
    // An endChange() without a matching beginChange() does nothing.
    if (!m_inChange) {
        return;
    }
    m_inChange = false;
    pushEdit(text, m_changeBefore, m_changeSelection);
    m_changeBefore.clear();
}

void DesignDocument::notifyLiveChange()
{
    // Signals only; nothing is recorded on the undo stack.
    emit liveChanged();
}

// --- selection ----------------------------------------------------------------------------------

QList<QObject*> DesignDocument::selection() const
{
    QList<QObject*> objects;
    // Names that no longer resolve are skipped, so the result can be shorter than m_selection.
    for (const QString& name : m_selection) {
        if (QObject* object = reportTemplate()->findObject(name)) {
            objects.append(object);
        }
    }
    return objects;
}

QObject* DesignDocument::currentObject() const
{
    const QList<QObject*> objects = selection();
    // The last entry is the most recently added, because select() with toggle appends.
    return objects.isEmpty() ? nullptr : objects.last();
}

QList<Item*> DesignDocument::selectedItems() const
{
    QList<Item*> items;
    for (QObject* object : selection()) {
        if (auto* item = qobject_cast<Item*>(object)) {
            items.append(item);
        }
    }
    return items;
}

void DesignDocument::setSelection(const QList<QObject*>& objects)
{
    QStringList names;
    for (QObject* object : objects) {
        // Skips null, the template itself, and names already taken case-insensitively, so [Memo1,
        // memo1] keeps only Memo1.
        if (object && object != reportTemplate() && !names.contains(object->objectName(), Qt::CaseInsensitive)) {
            names.append(object->objectName());
        }
    }
    // selectionChanged() fires only when the list of names actually differs.
    if (names != m_selection) {
        m_selection = names;
        emit selectionChanged();
    }
}

void DesignDocument::select(QObject* object, bool toggle)
{
    if (!toggle) {
        setSelection({object});
        return;
    }
    QList<QObject*> objects = selection();
    // Toggle: a selected object is removed, otherwise it is appended and becomes currentObject().
    if (!objects.removeOne(object)) {
        objects.append(object);
    }
    setSelection(objects);
}

void DesignDocument::clearSelection()
{
    setSelection({});
}

bool DesignDocument::isSelected(const QObject* object) const
{
    return object && m_selection.contains(object->objectName(), Qt::CaseInsensitive);
}

Band* DesignDocument::bandOf(const Item* item) const
{
    for (Band* band : reportTemplate()->bands()) {
        // Linear search over every band; a null item or one in no band gives nullptr, which
        // currentBand() relies on.
        if (band->items().contains(const_cast<Item*>(item))) {
            return band;
        }
    }
    return nullptr;
}

// --- edits --------------------------------------------------------------------------------------

Band* DesignDocument::addBand(Band::BandType type)
{
    ReportTemplate* tmpl = reportTemplate();
    Band* band = nullptr;
    edit(u"添加栏"_s, [&] {
        band = new Band(type);
        band->setName(tmpl->uniqueName(bandBaseName(type)));
        // Data bands start 8 high, all others 12.
        band->setHeight(type == Band::MasterData || type == Band::DetailData ? 8 : 12);
        if (type == Band::MasterData) {
            // A new master band is bound to DataSet1, the first name dataFields() lists.
            band->setDataSource(u"DataSet1"_s);
        }
        const QList<Band*> bands = tmpl->bands();
        int index = 0;
        // Example: bands ranked [0, 1, 4, 9] and a new GroupHeader (rank 3) give index 2, between
        // PageHeader and MasterData; a second MasterData lands after the first.
        for (int i = 0; i < bands.size(); ++i) {
            if (bandRank(bands[i]->bandType()) <= bandRank(type)) {
                index = i + 1;
            }
        }
        tmpl->insertBand(index, band);
        m_selection = {band->name()};
    });
    // edit() emits only changed(), so the selection set inside needs its own signal.
    emit selectionChanged();
    return band;
}

Item* DesignDocument::addItem(const QString& kind, Band* band, const QRectF& geometry)
{
    return addItemWith(kind, band, geometry, {});
}

Item* DesignDocument::addItemWith(
    const QString& kind, Band* band, const QRectF& geometry, const std::function<void(Item*)>& setUp)
{
    // An unknown kind or a null band returns nullptr without an undo step.
    if (!band || !ItemFactory::contains(kind)) {
        return nullptr;
    }
    Item* item = nullptr;
    edit(u"添加%1"_s.arg(ItemFactory::displayName(kind)), [&] {
        item = ItemFactory::create(kind);
        // A failed create leaves the template unchanged, so pushEdit() records nothing.
        if (!item) {
            return;
        }
        item->setName(reportTemplate()->uniqueName(item->kind()));
        QRectF rect = geometry;
        // Only the top-left is snapped and clamped to zero or more; the size stays as given. With
        // snapping on and grid 2.5, a left of 3.4 becomes 2.5 and a left of -1 becomes 0.
        rect.moveTopLeft(QPointF(std::max(0.0, snap(rect.left())), std::max(0.0, snap(rect.top()))));
        item->setGeometry(rect);
        // setUp runs before the item joins the band, inside the same undo step.
        if (setUp) {
            setUp(item);
        }
        band->addItem(item);
        m_selection = {item->name()};
    });
    emit selectionChanged();
    return item;
}

Item* DesignDocument::addFieldMemo(Band* band, const QString& source, const QString& field, const QPointF& position)
{
    // The memo is 30 by 6 at the drop point; DataSet1 and Name give the text [DataSet1."Name"].
    return addItemWith(u"Memo"_s, band, QRectF(position, QSizeF(30, 6)), [&](Item* item) {
        item->setProperty("text", u"[%1.\"%2\"]"_s.arg(source, field));
    });
}

bool DesignDocument::setObjectProperty(QObject* object, const char* property, const QString& text, QString* error)
{
    if (!object) {
        return false;
    }
    const QString name = object->objectName();
    // A new name is trimmed, must not be empty, and must not belong to another object.
    if (qstrcmp(property, "name") == 0) {
        const QString newName = text.trimmed();
        if (newName.isEmpty()) {
            if (error) {
                *error = u"名称不能为空"_s;
            }
            return false;
        }
        QObject* existing = reportTemplate()->findObject(newName);
        if (existing && existing != object) {
            if (error) {
                *error = u"名称“%1”已经被使用了"_s.arg(newName);
            }
            return false;
        }
    }
    const QString old = TemplateSerializer::propertyText(*object, property);
    // Compared with the current serialized text; an equal value succeeds without an undo step.
    if (old == text) {
        return true;
    }
    bool ok = true;
    const QStringList selectionBefore = m_selection;
    const QByteArray before = snapshot();
    ok = TemplateSerializer::setPropertyText(*object, property, text);
    if (!ok) {
        if (error) {
            *error = u"属性“%1”的值无效：%2"_s.arg(propertyTitle(property), text);
        }
        return false;
    }
    // After a rename the selection entry is swapped to the new name so the object stays selected.
    if (qstrcmp(property, "name") == 0) {
        const qsizetype at = m_selection.indexOf(name);
        if (at >= 0) {
            m_selection[at] = object->objectName();
        }
    }
    pushEdit(u"修改%1"_s.arg(propertyTitle(property)), before, selectionBefore);
    return true;
}

bool DesignDocument::changeProperty(const char* property, const QString& text, QString* error)
{
    // With nothing selected, the property applies to the template itself.
    QList<QObject*> targets = selection();
    if (targets.isEmpty()) {
        return setObjectProperty(reportTemplate(), property, text, error);
    }
    // A name can belong to one object only, so a rename always goes to the last selected object.
    if (targets.size() == 1 || qstrcmp(property, "name") == 0) {
        return setObjectProperty(targets.last(), property, text, error);
    }
    const QByteArray before = snapshot();
    const QStringList selectionBefore = m_selection;
    bool any = false;
    for (QObject* object : targets) {
        // Objects that lack the property are skipped, so mixed selections can share common
        // properties.
        if (object->metaObject()->indexOfProperty(property) < 0) {
            continue;
        }
        // One invalid value rolls every object back to the state before the loop, so no partial
        // change remains.
        if (!TemplateSerializer::setPropertyText(*object, property, text)) {
            restore(before, selectionBefore);
            if (error) {
                *error = u"属性“%1”的值无效：%2"_s.arg(propertyTitle(property), text);
            }
            return false;
        }
        any = true;
    }
    // Returns false when no selected object has the property.
    if (any) {
        pushEdit(u"修改%1"_s.arg(propertyTitle(property)), before, selectionBefore);
    }
    return any;
}

void DesignDocument::deleteSelection()
{
    const QList<QObject*> objects = selection();
    if (objects.isEmpty()) {
        return;
    }
    QList<Band*> bands;
    QList<Item*> items;
    for (QObject* object : objects) {
        if (auto* band = qobject_cast<Band*>(object)) {
            bands.append(band);
        } else if (auto* item = qobject_cast<Item*>(object)) {
            items.append(item);
        }
    }
    edit(u"删除"_s, [&] {
        // A selected band takes its items with it.
        for (Item* item : items) {
            // Items whose band is also selected are left for the band deletion below.
            if (Band* band = bandOf(item); band && !bands.contains(band)) {
                band->takeItem(item);
                delete item;
            }
        }
        for (Band* band : bands) {
            reportTemplate()->takeBand(band);
            delete band;
        }
        m_selection.clear();
    });
    emit selectionChanged();
}

void DesignDocument::moveSelection(const QPointF& deltaMm)
{
    const QList<Item*> items = selectedItems();
    if (items.isEmpty()) {
        return;
    }
    edit(u"移动"_s, [&] {
        for (Item* item : items) {
            // Positions are clamped to zero or more but not snapped: a left of 1 moved by -3
            // becomes 0. Selected bands do not move.
            item->setLeft(std::max(0.0, item->left() + deltaMm.x()));
            item->setTop(std::max(0.0, item->top() + deltaMm.y()));
        }
    });
}

void DesignDocument::resizeSelection(const QSizeF& deltaMm)
{
    const QList<QObject*> objects = selection();
    if (objects.isEmpty()) {
        return;
    }
    edit(u"改变大小"_s, [&] {
        for (QObject* object : objects) {
            if (auto* item = qobject_cast<Item*>(object)) {
                // Sizes are not clamped here; a selected band takes only the height part of the
                // delta.
                item->setWidth(item->width() + deltaMm.width());
                item->setHeight(item->height() + deltaMm.height());
            } else if (auto* band = qobject_cast<Band*>(object)) {
                band->setHeight(band->height() + deltaMm.height());
            }
        }
    });
}

void DesignDocument::alignToGrid()
{
    QList<Item*> items = selectedItems();
    // With no items selected, every item of every band is aligned.
    if (items.isEmpty()) {
        for (Band* band : reportTemplate()->bands()) {
            items += band->items();
        }
    }
    // Rounds to the grid even when snapping is off: with grid 2.5 a width of 6.3 becomes 7.5.
    auto round = [this](double mm) { return std::round(mm / m_grid) * m_grid; };
    edit(u"对齐到网格"_s, [&] {
        for (Item* item : items) {
            item->setGeometry(
                QRectF(round(item->left()), round(item->top()), round(item->width()), round(item->height())));
        }
    });
}

void DesignDocument::alignSelection(Align edge)
{
    const QList<Item*> items = selectedItems();
    if (items.size() < 2) {
        return;
    }
    // The first selected item is the anchor; the others move to its edge and keep their size.
    const QRectF anchor = items.first()->geometry();
    edit(u"对齐"_s, [&] {
        for (Item* item : items.mid(1)) {
            switch (edge) {
            case Align::Left:
                item->setLeft(anchor.left());
                break;
            case Align::Top:
                item->setTop(anchor.top());
                break;
            case Align::Right:
                // Example: anchor right edge 50 and item width 20 give left 30, clamped to zero or
                // more.
                item->setLeft(std::max(0.0, anchor.right() - item->width()));
                break;
            case Align::Bottom:
                item->setTop(std::max(0.0, anchor.bottom() - item->height()));
                break;
            }
        }
    });
}

void DesignDocument::applyPageLayout(const QPageLayout& layout)
{
    // The whole page layout change becomes one undo step.
    edit(u"页面设置"_s, [&] { PageSetup::apply(*reportTemplate(), layout); });
}

void DesignDocument::restackSelection(bool front)
{
    const QList<Item*> items = selectedItems();
    if (items.isEmpty()) {
        return;
    }
    edit(front ? u"移到最前"_s : u"移到最后"_s, [&] {
        // Walk so that the selected items keep their order among themselves.
        for (qsizetype i = 0; i < items.size(); ++i) {
            Item* item = front ? items[i] : items[items.size() - 1 - i];
            Band* band = bandOf(item);
            band->takeItem(item);
            band->insertItem(front ? static_cast<int>(band->items().size()) : 0, item);
        }
    });
}

void DesignDocument::moveBand(Band* band, int step)
{
    const QList<Band*> bands = reportTemplate()->bands();
    const qsizetype from = bands.indexOf(band);
    const qsizetype to = from + step;
    // An unknown band or a step past either end does nothing; band rank rules are not applied
    // here.
    if (from < 0 || to < 0 || to >= bands.size()) {
        return;
    }
    edit(u"移动栏"_s, [&] {
        reportTemplate()->takeBand(band);
        reportTemplate()->insertBand(static_cast<int>(to), band);
    });
}

void DesignDocument::moveItemToBand(Item* item, Band* band)
{
    Band* from = bandOf(item);
    if (!from || !band || from == band) {
        return;
    }
    // Records no undo step and emits nothing by itself; the geometry is kept unchanged.
    from->takeItem(item);
    band->addItem(item);
}

QString DesignDocument::itemsMimeType()
{
    return u"application/x-korvane-report-items"_s;
}

Item* DesignDocument::cloneItem(const Item& item)
{
    Item* copy = ItemFactory::create(item.kind());
    if (!copy) {
        return nullptr;
    }
    const QMetaObject* meta = item.metaObject();
    // Copies every writable property declared below QObject, so objectName is not copied and the
    // clone has no name yet.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable()) {
            property.write(copy, property.read(&item));
        }
    }
    return copy;
}

Band* DesignDocument::currentBand() const
{
    // The first selected band, or the band of the first selected item; otherwise the first band,
    // or nullptr when there are no bands.
    for (QObject* object : selection()) {
        if (auto* band = qobject_cast<Band*>(object)) {
            return band;
        }
        if (Band* band = bandOf(qobject_cast<Item*>(object))) {
            return band;
        }
    }
    const QList<Band*> bands = reportTemplate()->bands();
    return bands.isEmpty() ? nullptr : bands.first();
}

void DesignDocument::copySelection()
{
    const QList<Item*> items = selectedItems();
    if (items.isEmpty()) {
        return;
    }
    // Clones go into a scratch band in a scratch template, which is serialized under
    // itemsMimeType(); selected bands are not copied.
    ReportTemplate holder;
    auto* band = new Band;
    band->setName(u"Clipboard"_s);
    for (const Item* item : items) {
        if (Item* copy = cloneItem(*item)) {
            band->addItem(copy);
        }
    }
    holder.addBand(band);
    auto* data = new QMimeData;
    data->setData(itemsMimeType(), TemplateSerializer::write(holder));
    // The clipboard takes ownership of the QMimeData.
    QGuiApplication::clipboard()->setMimeData(data);
}

void DesignDocument::cutSelection()
{
    copySelection();
    // The selection is narrowed to items so deleteSelection() does not remove selected bands; only
    // the deletion is an undo step.
    QList<QObject*> items;
    for (Item* item : selectedItems()) {
        items.append(item);
    }
    setSelection(items);
    deleteSelection();
}

bool DesignDocument::paste()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    Band* target = currentBand();
    ReportTemplate holder;
    // Fails without an undo step when there is no target band, no item data on the clipboard, or
    // the data does not read back.
    if (!target || !data || !data->hasFormat(itemsMimeType())
        || !TemplateSerializer::read(data->data(itemsMimeType()), holder) || holder.bands().isEmpty()) {
        return false;
    }
    const QList<Item*> items = holder.bands().first()->items();
    if (items.isEmpty()) {
        return false;
    }
    edit(u"粘贴"_s, [&] {
        m_selection.clear();
        for (Item* item : items) {
            // Each item is taken out of the scratch band before joining the target, gets a fresh
            // unique name from its kind, and is offset by 2 so it does not cover the original.
            holder.bands().first()->takeItem(item);
            item->setName(reportTemplate()->uniqueName(item->kind()));
            item->setLeft(item->left() + 2);
            item->setTop(item->top() + 2);
            target->addItem(item);
            m_selection.append(item->name());
        }
    });
    emit selectionChanged();
    return true;
}

// --- grid ---------------------------------------------------------------------------------------

double DesignDocument::gridSize() const
{
    return m_grid;
}

void DesignDocument::setGridSize(double mm)
{
    // Example: 0 becomes 0.1, which also keeps the division in snap() and alignToGrid() away from
    // zero.
    m_grid = std::clamp(mm, 0.1, 50.0);
}

bool DesignDocument::snapToGrid() const
{
    return m_snap;
}

void DesignDocument::setSnapToGrid(bool on)
{
    m_snap = on;
}

double DesignDocument::snap(double mm) const
{
    // With grid 5, 7.4 snaps to 5 and 7.6 to 10; with snapping off the value is returned
    // unchanged.
    return m_snap ? std::round(mm / m_grid) * m_grid : mm;
}

QList<QPair<QString, QStringList>> DesignDocument::dataFields() const
{
    QList<QPair<QString, QStringList>> list;
    // Always lists DataSet1 to DataSet10; a source that is missing or has no data set gets an
    // empty field list.
    for (int i = 1; i <= 10; ++i) {
        const QString name = u"DataSet%1"_s.arg(i);
        QStringList fields;
        if (TRMDBDataSet* source = m_report.findDataSource(name); source && source->dataSet()) {
            for (const FieldDef& def : source->dataSet()->fieldDefs()) {
                fields.append(def.name);
            }
        }
        list.append({name, fields});
    }
    return list;
}

} // namespace Report
