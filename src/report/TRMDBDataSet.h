#pragma once

#include <QList>
#include <QObject>
#include <QString>

class TClientDataSet;

/// A report data source: a bare name ("DataSet1") that templates use, over one client data set.
///
/// Templates may also qualify the name with the module that owns the source ("DMPrint.DataSet1"): the owner is
/// the source's QObject parent, named by its object name. A source without a parent answers to its bare name only.
///
/// The source does not own its data set. The engine reads rows by position (TClientDataSet::valueAt) and never
/// moves the data set's cursor; only a band limited to the current record reads the cursor's row.
class TRMDBDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TRMDBDataSet(const QString& name = {}, TClientDataSet* dataSet = nullptr, QObject* parent = nullptr);
    ~TRMDBDataSet() override;

    QString name() const;
    /// The object name of the module that owns the source (its parent), empty without one.
    QString moduleName() const;
    /// @return true when @p reference names this source: its bare name, or moduleName() "." its name
    ///         (letter case ignored, blanks around the parts allowed).
    bool isNamed(const QString& reference) const;
    /// @return the source of @p sources that @p reference names (the last one when several do), or nullptr.
    static TRMDBDataSet* find(const QList<TRMDBDataSet*>& sources, const QString& reference);

    TClientDataSet* dataSet() const;
    void setDataSet(TClientDataSet* dataSet);

    /// Makes the data set ready for a run: a closed set that holds a packet is opened and stays open.
    /// @param error receives the data-set library's missing-data message when no packet was ever loaded
    ///              (or when no data set is attached).
    /// @return true when the rows can be read.
    bool open(QString* error = nullptr);

private:
    TClientDataSet* m_dataSet = nullptr;
};
