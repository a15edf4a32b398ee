#pragma once

#include <QTreeWidget>

namespace Report
{

class DesignDocument;

/// DataSet1 .. DataSet10 with the fields of the data sets that hold data. A field dragged onto a band of the
/// canvas becomes a memo showing it.
class DataPane : public QTreeWidget
{
    Q_OBJECT
public:
    explicit DataPane(DesignDocument& document, QWidget* parent = nullptr);

    /// Lists the data sets again (their fields may have changed).
    void refresh();

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    DesignDocument& m_document;
};

} // namespace Report
