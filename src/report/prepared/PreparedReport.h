#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPicture>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

class QDataStream;

namespace Report
{

/// One drawing primitive of a prepared page, in millimetres from the page's top-left corner.
/// Fields not used by a kind stay at their defaults.
struct PreparedObject {
    /// The band an object came from; exports leave page footers and repeated headers out of tables.
    enum class Band : quint8 {
        None,
        ReportTitle,
        PageHeader,
        ColumnHeader,
        Data, ///< master and detail data, group headers and footers
        ColumnFooter,
        PageFooter,
        ReportSummary,
    };
    enum Kind {
        Text, ///< lines (already wrapped), font, colours, alignment, frame
        Line, ///< from rect.topLeft() to rect.bottomRight()
        Rect,
        Picture,
        Drawing, ///< vector drawing recorded by the item (bar codes, charts, ...), in mm from rect's corner
    };

    Kind kind = Text;
    QString name; ///< the design object it came from
    QRectF rect;
    // Text
    QStringList lines;
    double lineHeight = 0; ///< mm per line
    QFont font; ///< point size set; drawn at that size whatever the device
    QColor textColor = Qt::black;
    int hAlign = 0; ///< 0 left, 1 centre, 2 right
    int vAlign = 0; ///< 0 top, 1 middle, 2 bottom
    int frame = 0; ///< MemoItem::Frame bits
    // Text frame, Line, Rect
    double penWidth = 0.2;
    QColor penColor = Qt::black;
    int penStyle = Qt::SolidLine;
    QColor fillColor = Qt::transparent;
    // Picture
    QImage image;
    bool keepAspect = true;
    bool center = true;
    // Drawing
    QPicture drawing;
    // What a text shows before it is wrapped into lines (exports and find use it)
    QString fullText; ///< null when the lines hold the whole text (one line, nothing wrapped)
    QVariant value; ///< a number or date when a memo shows one expression of that type; otherwise invalid
    QString valueFormat; ///< the memo's display format of value ("#,##0.00", "yyyy-MM-dd"); empty: as it is
    Band band = Band::None; ///< the kind of band the object was printed in

    /// The text lines joined with line feeds.
    QString text() const;
    /// The text before wrapping: fullText, or the lines when nothing was wrapped.
    QString unwrappedText() const;
};

struct PreparedPage {
    QSizeF size; ///< mm
    QList<PreparedObject> objects;
};

/// The pages a prepare produced. Output (printer, PDF, preview, exports) only reads these.
class PreparedReport
{
public:
    QList<PreparedPage>& pages();
    const QList<PreparedPage>& pages() const;
    int pageCount() const;
    bool isEmpty() const;
    void clear();

    /// Finds @p text (ignoring case) in text objects, in reading order from page @p fromPage, object index
    /// @p fromObject (inclusive). @return false when not found; else sets *page and *object.
    bool find(const QString& text, int fromPage, int fromObject, int* page, int* object) const;

    /// Writes the pages in our prepared-report format (atomically). @return false when the file cannot be written.
    bool saveToFile(const QString& fileName, QString* error = nullptr) const;
    /// Reads a file written by saveToFile; on failure the pages stay unchanged.
    bool loadFromFile(const QString& fileName, QString* error = nullptr);

private:
    QList<PreparedPage> m_pages;
};

} // namespace Report
