/*
 * Shows the template as a page node holding one node per band and, under each band, one node per
 * item, and keeps the tree's selection and the document's selection in step both ways. Each band
 * and item node carries its object's name in Qt::UserRole, and that name is how a node is matched
 * to its object. Any document change rebuilds the whole tree, while a selection change only
 * reselects nodes. A selection the user makes in the tree goes to the document through
 * takeSelection.
 */
#include "report/ui/designer/ObjectTree.h"

#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"
#include "report/ui/designer/DesignDocument.h"

#include <QHeaderView>

using namespace Qt::StringLiterals;

namespace Report
{

ObjectTree::ObjectTree(DesignDocument& document, QWidget* parent)
    : QTreeWidget(parent)
    , m_document(document)
{
    setObjectName(u"objectTreeWidget"_s);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(&m_document, &DesignDocument::changed, this, &ObjectTree::rebuild);
    connect(&m_document, &DesignDocument::selectionChanged, this, &ObjectTree::showSelection);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &ObjectTree::takeSelection);
    rebuild();
}

void ObjectTree::rebuild()
{
    // Blocked so that clearing and refilling the tree does not emit itemSelectionChanged and push
    // a partial selection into the document.
    const QSignalBlocker blocker(this);
    clear();
    auto* page = new QTreeWidgetItem(this, {u"页面"_s});
    for (Band* band : m_document.reportTemplate()->bands()) {
        auto* bandNode = new QTreeWidgetItem(
            page, {u"%1（%2）"_s.arg(band->name(), DesignDocument::bandTypeText(band->bandType()))});
        bandNode->setData(0, Qt::UserRole, band->name());
        for (Item* item : band->items()) {
            auto* itemNode = new QTreeWidgetItem(
                bandNode, {u"%1（%2）"_s.arg(item->name(), ItemFactory::displayName(item->kind()))});
            itemNode->setData(0, Qt::UserRole, item->name());
        }
    }
    expandAll();
    showSelection();
}

void ObjectTree::showSelection()
{
    m_updating = true;
    const QSignalBlocker blocker(this);
    clearSelection();
    QTreeWidgetItem* last = nullptr;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        const QString name = (*it)->data(0, Qt::UserRole).toString();
        // The page node stores no name and is skipped.
        if (!name.isEmpty() && m_document.isSelected(m_document.reportTemplate()->findObject(name))) {
            (*it)->setSelected(true);
            last = *it;
        }
    }
    if (last) {
        scrollToItem(last);
    }
    m_updating = false;
}

void ObjectTree::takeSelection()
{
    // Set by showSelection so that its own selecting is not sent back to the document.
    if (m_updating) {
        return;
    }
    QList<QObject*> objects;
    for (QTreeWidgetItem* node : selectedItems()) {
        if (QObject* object = m_document.reportTemplate()->findObject(node->data(0, Qt::UserRole).toString())) {
            objects.append(object);
        }
    }
    m_document.setSelection(objects);
}

} // namespace Report
