#pragma once

#include "report/prepared/PreparedReport.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace Report
{

class Band;
class DesignDocument;
class Item;

/// The designer's page: the template's bands stacked top to bottom as areas with a caption strip each, their
/// objects drawn as they print (field expressions shown as written), at a zoom.
///
/// Mouse: click selects (Ctrl or Shift adds), dragging moves the selection, the handles of a single selected
/// object resize it, a band's lower edge sets its height, dragging on empty band space selects by rectangle, and
/// in insert mode (setInsertKind) a click or drag on a band places a new object. A data field dropped on a band
/// becomes a memo. Keys: arrows move by the grid (Ctrl: by 0.1 mm), Shift+arrows resize, Delete removes;
/// Ctrl+wheel zooms.
class DesignCanvas : public QWidget
{
    Q_OBJECT
public:
    /// Mime type of a dragged data field: UTF-8 "source\nfield".
    static QString fieldMimeType();

    explicit DesignCanvas(DesignDocument& document, QWidget* parent = nullptr);
    ~DesignCanvas() override;

    double zoom() const;
    void setZoom(double zoom);
    /// The object kind the next click on a band inserts; empty for selecting.
    QString insertKind() const;
    void setInsertKind(const QString& kind);

    /// Widget pixels per millimetre at the current zoom.
    double scale() const;
    /// The band's drawing area in widget pixels (empty for an unknown band).
    QRectF bandRect(const Band* band) const;
    /// The item's rectangle in widget pixels.
    QRectF itemRect(const Item* item) const;
    /// The band under @p point (its area or caption), or nullptr.
    Band* bandAt(const QPointF& point) const;

    QSize sizeHint() const override;

signals:
    /// The insert mode ended (an object was placed or the mode was cancelled).
    void insertFinished();
    /// The user double-clicked an object (the form opens its editor).
    void editRequested(Item* item);
    /// Ctrl+wheel changed the zoom.
    void zoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct BandArea {
        QPointer<Band> band;
        QRectF caption;
        QRectF body;
    };
    enum class Drag {
        None,
        Move,
        Resize,
        BandHeight,
        Rubber,
        Insert,
    };

    void relayout();
    const BandArea* areaOf(const Band* band) const;
    Item* itemAt(const QPointF& point) const;
    int handleAt(const QPointF& point) const;
    QList<QRectF> handles(const QRectF& rect) const;
    const QList<PreparedObject>& designObjects(const Item* item) const;
    void finishMove();
    void paintBand(QPainter& painter, const BandArea& area) const;

    DesignDocument& m_document;
    double m_zoom = 1.0;
    QString m_insertKind;
    QList<BandArea> m_areas;
    QRectF m_page;
    QSize m_size;

    Drag m_drag = Drag::None;
    bool m_dragStarted = false;
    QPointF m_pressPos;
    QPointF m_currentPos;
    int m_handle = -1;
    QPointer<Band> m_dragBand;
    double m_bandHeightAtPress = 0;
    QHash<QString, QRectF> m_geometryAtPress; ///< item name -> geometry when the drag began
    QString m_anchorName; ///< the item under the mouse when a move began (it snaps to the grid)

    struct Cached {
        QRectF geometry;
        QList<PreparedObject> objects;
    };
    mutable QHash<const Item*, Cached> m_cache;
};

} // namespace Report
