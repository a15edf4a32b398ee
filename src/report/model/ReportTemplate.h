#pragma once

#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QSizeF>
#include <QString>

namespace Report
{

class Band;
class Item;

/// A report template: page setup, the printer stored with it and the ordered bands.
class ReportTemplate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString paperName READ paperName WRITE setPaperName)
    Q_PROPERTY(double paperWidth READ paperWidth WRITE setPaperWidth)
    Q_PROPERTY(double paperHeight READ paperHeight WRITE setPaperHeight)
    Q_PROPERTY(Orientation orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(double leftMargin READ leftMargin WRITE setLeftMargin)
    Q_PROPERTY(double topMargin READ topMargin WRITE setTopMargin)
    Q_PROPERTY(double rightMargin READ rightMargin WRITE setRightMargin)
    Q_PROPERTY(double bottomMargin READ bottomMargin WRITE setBottomMargin)
    Q_PROPERTY(QString printerName READ printerName WRITE setPrinterName)
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    enum Orientation {
        Portrait,
        Landscape,
    };
    Q_ENUM(Orientation)

    explicit ReportTemplate(QObject* parent = nullptr);
    ~ReportTemplate() override;

    /// A paper name such as "A4" (informative; the size fields rule). Width and height are the portrait sizes
    /// in millimetres.
    QString paperName() const;
    void setPaperName(const QString& name);
    double paperWidth() const;
    void setPaperWidth(double mm);
    double paperHeight() const;
    void setPaperHeight(double mm);
    Orientation orientation() const;
    void setOrientation(Orientation orientation);
    double leftMargin() const;
    void setLeftMargin(double mm);
    double topMargin() const;
    void setTopMargin(double mm);
    double rightMargin() const;
    void setRightMargin(double mm);
    double bottomMargin() const;
    void setBottomMargin(double mm);
    /// The printer stored with the template; empty or "默认打印机" for the default printer.
    QString printerName() const;
    void setPrinterName(const QString& name);
    QString title() const;
    void setTitle(const QString& title);

    /// The page size as laid out (orientation applied), in millimetres.
    QSizeF pageSize() const;
    QMarginsF margins() const;

    /// Bands in template order. The template owns them.
    QList<Band*> bands() const;
    void addBand(Band* band);
    void insertBand(int index, Band* band);
    void takeBand(Band* band);
    /// Deletes all bands and resets the page setup.
    void clear();

    /// @return the band or item named @p name (ignoring case), or nullptr.
    QObject* findObject(const QString& name) const;
    Band* findBand(const QString& name) const;
    /// @return a name not used yet, made of @p base and a number ("Memo1", "Memo2", ...).
    QString uniqueName(const QString& base) const;
    /// Checks that every band and item has a name and that no name occurs twice (ignoring case).
    bool checkNames(QString* error) const;

private:
    QString m_paperName;
    double m_paperWidth = 210;
    double m_paperHeight = 297;
    Orientation m_orientation = Portrait;
    double m_leftMargin = 10;
    double m_topMargin = 10;
    double m_rightMargin = 10;
    double m_bottomMargin = 10;
    QString m_printerName;
    QString m_title;
    QList<Band*> m_bands;
};

} // namespace Report
