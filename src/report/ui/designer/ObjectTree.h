#pragma once

#include <QTreeWidget>

namespace Report
{

class DesignDocument;

/// The template as a tree: the page, its bands and their objects. Selecting here selects on the canvas and back.
class ObjectTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit ObjectTree(DesignDocument& document, QWidget* parent = nullptr);

private:
    void rebuild();
    void showSelection();
    void takeSelection();

    DesignDocument& m_document;
    bool m_updating = false;
};

} // namespace Report
