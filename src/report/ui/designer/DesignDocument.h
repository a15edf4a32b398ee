#pragma once

#include "report/model/Band.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <functional>

class QPageLayout;
class QUndoStack;
class TRMReport;

namespace Report
{

class Item;
class ReportTemplate;

/// The designer's editing model over a report's template: selection, the edits a user makes and their undo.
///
/// Every edit is one undo step holding the template's serialized form before and after it, so any object kind
/// (including kinds added later) undoes without code of its own. Objects are rebuilt on undo and redo: keep
/// names, not pointers, across them. The selection is kept by name; an empty selection means the page.
class DesignDocument : public QObject
{
    Q_OBJECT
public:
    explicit DesignDocument(TRMReport& report, QObject* parent = nullptr);
    ~DesignDocument() override;

    TRMReport& report() const;
    ReportTemplate* reportTemplate() const;
    QUndoStack* undoStack() const;

    /// True when the template differs from the state last saved (or opened).
    bool isModified() const;
    /// Marks the current state as saved.
    void markSaved();
    /// Puts the template back to the state last saved and drops the undo history.
    void revertToSaved();

    // --- selection ------------------------------------------------------------------------------
    /// The selected bands and items in selection order (empty: the page is selected).
    QList<QObject*> selection() const;
    /// The object the property editor shows: the last selected, or nullptr for the page.
    QObject* currentObject() const;
    QList<Item*> selectedItems() const;
    void setSelection(const QList<QObject*>& objects);
    /// Selects @p object alone, or adds it to (removes it from) the selection when @p toggle.
    void select(QObject* object, bool toggle = false);
    void clearSelection();
    bool isSelected(const QObject* object) const;
    /// @return the band that holds @p item, or nullptr.
    Band* bandOf(const Item* item) const;

    // --- edits (each one undo step) -------------------------------------------------------------
    /// Adds a band of @p type at its natural place among the bands (titles and headers above the data, footers
    /// and summaries below) and selects it.
    Band* addBand(Band::BandType type);
    /// Adds an item of @p kind (ItemFactory) to @p band at @p geometry (mm, band-relative) and selects it.
    /// @return nullptr for an unknown kind or no band.
    Item* addItem(const QString& kind, Band* band, const QRectF& geometry);
    /// Adds a memo showing the field @p source."@p field" at @p position in @p band (a dropped field).
    Item* addFieldMemo(Band* band, const QString& source, const QString& field, const QPointF& position);
    /// Sets @p property (attribute text as in template files) on every selected object that has it, or on the
    /// page when nothing is selected.
    /// @param error receives why the value is refused (bad value, empty or duplicate name).
    bool changeProperty(const char* property, const QString& text, QString* error = nullptr);
    /// The same on one object (band, item or the template).
    bool setObjectProperty(QObject* object, const char* property, const QString& text, QString* error = nullptr);
    void deleteSelection();
    /// Moves the selected items by @p deltaMm (bands do not move), keeping them inside their bands' top and left.
    void moveSelection(const QPointF& deltaMm);
    /// Grows or shrinks the selected items (or the selected bands' heights) by @p deltaMm.
    void resizeSelection(const QSizeF& deltaMm);
    /// Rounds the selected items' position and size (all items when none is selected) to the grid.
    void alignToGrid();
    /// Lines the selected items up with the first selected one.
    enum class Align {
        Left,
        Top,
        Right,
        Bottom,
    };
    void alignSelection(Align edge);
    /// Puts the paper, orientation and margins of @p layout into the template.
    void applyPageLayout(const QPageLayout& layout);
    /// Draws the selected items above (@p front) or below the other items of their bands.
    void restackSelection(bool front);
    /// Moves band @p band one place up (-1) or down (+1) in the template's order.
    void moveBand(Band* band, int step);
    /// Moves @p item to @p band, keeping its geometry; part of a live change (no undo step of its own).
    void moveItemToBand(Item* item, Band* band);

    /// Copies the selected items to the clipboard (as a template holding them).
    void copySelection();
    /// Copies, then deletes the selected items.
    void cutSelection();
    /// Pastes copied items into the current band (the selected band, the band of the selected item, or the first
    /// band) under new names, 2 mm down and right of where they were, and selects them.
    /// @return false when the clipboard holds no items or the template has no band.
    bool paste();
    /// The band edits without a band of their own go to: the selected band, the selected item's band, or the
    /// first band; nullptr for a template without bands.
    Band* currentBand() const;
    /// A new item of the same kind with the same properties (nullptr for a kind the factory does not know).
    static Item* cloneItem(const Item& item);
    /// Mime type of copied items.
    static QString itemsMimeType();

    /// For edits made live (mouse drags): call beginChange() before the first live change and endChange() after
    /// the last; the whole drag becomes one undo step (none when nothing changed).
    void beginChange();
    void endChange(const QString& text);
    /// Tells the views that objects changed live (during a drag), without an undo step.
    void notifyLiveChange();

    // --- grid -----------------------------------------------------------------------------------
    double gridSize() const;
    void setGridSize(double mm);
    bool snapToGrid() const;
    void setSnapToGrid(bool on);
    /// @return @p mm rounded to the grid when snapping is on.
    double snap(double mm) const;

    /// The band type as the designer shows it ("主项数据").
    static QString bandTypeText(Band::BandType type);

    /// DataSet1 .. DataSet10 with the fields of those that hold data (empty list: no data).
    QList<QPair<QString, QStringList>> dataFields() const;

signals:
    /// Objects were added, removed or changed (views rebuild or repaint).
    void changed();
    /// Positions or sizes are changing during a drag (views repaint; changed() follows when it ends).
    void liveChanged();
    void selectionChanged();
    void modifiedChanged(bool modified);

private:
    friend class SnapshotCommand;
    QByteArray snapshot() const;
    void restore(const QByteArray& bytes, const QStringList& selection);
    void pushEdit(const QString& text, const QByteArray& before, const QStringList& selectionBefore);
    Item* addItemWith(const QString& kind, Band* band, const QRectF& geometry, const std::function<void(Item*)>& setUp);
    template <typename Edit> void edit(const QString& text, Edit&& change);

    TRMReport& m_report;
    QUndoStack* m_undo = nullptr;
    QStringList m_selection;
    QByteArray m_saved;
    QByteArray m_changeBefore;
    QStringList m_changeSelection;
    bool m_inChange = false;
    double m_grid = 1.0;
    bool m_snap = true;
};

} // namespace Report
