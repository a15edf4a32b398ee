#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace Report
{

class Item;

/// A horizontal strip of a page holding items. Heights are in millimetres.
///
/// Data bands (MasterData, DetailData) repeat once per record of their data source. A DetailData band prints
/// after each record of its master band the records whose masterFields match ("ID" or "MasterKey=DetailKey",
/// several joined by ";"); without masterFields it prints all its records. GroupHeader/GroupFooter bands belong to
/// the data band named by dataBand (by default: a header to the next data band, a footer to the nearest one
/// before it) and start a new group whenever groupExpression changes.
class Band : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(BandType bandType READ bandType WRITE setBandType)
    Q_PROPERTY(double height READ height WRITE setHeight)
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool startNewPage READ startNewPage WRITE setStartNewPage)
    Q_PROPERTY(bool printOnEveryPage READ printOnEveryPage WRITE setPrintOnEveryPage)
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(RecordRange recordRange READ recordRange WRITE setRecordRange)
    Q_PROPERTY(QString masterBand READ masterBand WRITE setMasterBand)
    Q_PROPERTY(QString masterFields READ masterFields WRITE setMasterFields)
    Q_PROPERTY(QString dataBand READ dataBand WRITE setDataBand)
    Q_PROPERTY(QString groupExpression READ groupExpression WRITE setGroupExpression)
public:
    enum BandType {
        ReportTitle,
        PageHeader,
        ColumnHeader,
        MasterData,
        DetailData,
        GroupHeader,
        GroupFooter,
        ColumnFooter,
        PageFooter,
        ReportSummary,
    };
    Q_ENUM(BandType)
    enum RecordRange {
        AllRecords,
        CurrentRecord, ///< only the data set's current record (per-record printing)
    };
    Q_ENUM(RecordRange)

    explicit Band(BandType type = MasterData, QObject* parent = nullptr);
    ~Band() override;

    QString name() const;
    void setName(const QString& name);
    BandType bandType() const;
    void setBandType(BandType type);
    double height() const;
    void setHeight(double mm);
    /// Grows with stretching items (and may then split across pages).
    bool stretch() const;
    void setStretch(bool on);
    bool startNewPage() const;
    void setStartNewPage(bool on);
    /// Column headers and group headers repeat at the top of each page while their data continues (by default
    /// only column headers do).
    bool printOnEveryPage() const;
    void setPrintOnEveryPage(bool on);
    /// Data-source name ("DataSet2", or "DMPrint.DataSet2" with its module); empty on a MasterData band means
    /// the report's main data source.
    QString dataSource() const;
    void setDataSource(const QString& name);
    RecordRange recordRange() const;
    void setRecordRange(RecordRange range);
    QString masterBand() const;
    void setMasterBand(const QString& name);
    QString masterFields() const;
    void setMasterFields(const QString& fields);
    QString dataBand() const;
    void setDataBand(const QString& name);
    /// An expression such as DataSet1."Category" (brackets allowed).
    QString groupExpression() const;
    void setGroupExpression(const QString& expression);

    bool isDataBand() const;

    /// Items in drawing order. The band owns them.
    QList<Item*> items() const;
    void addItem(Item* item);
    void insertItem(int index, Item* item);
    /// Removes @p item from the band without deleting it.
    void takeItem(Item* item);

private:
    BandType m_type;
    double m_height = 10;
    bool m_stretch = false;
    bool m_startNewPage = false;
    bool m_printOnEveryPage;
    QString m_dataSource;
    RecordRange m_recordRange = AllRecords;
    QString m_masterBand;
    QString m_masterFields;
    QString m_dataBand;
    QString m_groupExpression;
    QList<Item*> m_items;
};

} // namespace Report
