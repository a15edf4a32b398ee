/*
 * Lists each data source of the design document as a top-level node with its fields as draggable
 * children, and drags a field out as a payload the design canvas accepts. refresh rebuilds the
 * tree from DesignDocument::dataFields. mimeData packs the source and field names that the
 * canvas's drop handler splits apart again.
 */
#include "report/ui/designer/DataPane.h"

#include "report/ui/designer/DesignCanvas.h"
#include "report/ui/designer/DesignDocument.h"

#include <QMimeData>

using namespace Qt::StringLiterals;

namespace Report
{

DataPane::DataPane(DesignDocument& document, QWidget* parent)
    : QTreeWidget(parent)
    , m_document(document)
{
    setObjectName(u"dataTreeWidget"_s);
    setHeaderHidden(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    refresh();
}

void DataPane::refresh()
{
    clear();
    for (const auto& [source, fields] : m_document.dataFields()) {
        auto* node = new QTreeWidgetItem(this, {source});
        // Source nodes are only enabled, so they cannot be selected or dragged.
        node->setFlags(Qt::ItemIsEnabled);
        if (fields.isEmpty()) {
            // A source with no fields is shown greyed, with a "no data" suffix, and stays
            // collapsed.
            node->setText(0, u"%1（无数据）"_s.arg(source));
            node->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
        }
        for (const QString& field : fields) {
            auto* fieldNode = new QTreeWidgetItem(node, {field});
            // Field nodes store their source name under UserRole. Source nodes leave it empty,
            // which mimeData uses to tell them apart.
            fieldNode->setData(0, Qt::UserRole, source);
            fieldNode->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        }
        node->setExpanded(!fields.isEmpty());
    }
}

QStringList DataPane::mimeTypes() const
{
    return {DesignCanvas::fieldMimeType()};
}

QMimeData* DataPane::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    // Only the first dragged item counts, and one without a source (a source node) gives no drag
    // data.
    if (items.isEmpty() || items.first()->data(0, Qt::UserRole).toString().isEmpty()) {
        return nullptr;
    }
    const QTreeWidgetItem* field = items.first();
    auto* data = new QMimeData;
    const QString source = field->data(0, Qt::UserRole).toString();
    // The canvas payload is "source\nfield" in UTF-8. dropEvent splits it on the newline and needs
    // exactly two parts.
    data->setData(DesignCanvas::fieldMimeType(), (source + u'\n' + field->text(0)).toUtf8());
    // Plain-text targets get the field in the report's [source."field"] expression form.
    data->setText(u"[%1.\"%2\"]"_s.arg(source, field->text(0)));
    return data;
}

} // namespace Report
