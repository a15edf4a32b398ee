#pragma once

#include <QPointer>
#include <QWidget>

class QMetaProperty;
class QTableWidget;

namespace Report
{

class DesignDocument;

/// Edits the Q_PROPERTY values of the selected band or object (of the page when nothing is selected): numbers
/// in spin boxes, switches in check boxes, choices in combo boxes, colours through the colour dialog, texts and
/// expressions in line edits with the memo editor behind "…". A change applies to every selected object that
/// has the property, as one undo step. Each editor is named "<property>PropertyEditor".
class PropertyEditor : public QWidget
{
    Q_OBJECT
public:
    explicit PropertyEditor(DesignDocument& document, QWidget* parent = nullptr);
    ~PropertyEditor() override;

    /// The caption shown for @p property ("fontSize" → "字号"); the property's own name when there is none.
    static QString caption(const QString& property);

signals:
    /// "…" was pressed on the text property @p property of the shown object.
    void expressionEditRequested(const QString& property);

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* editorFor(QObject& object, const QMetaProperty& property);
    void apply(const QString& property, const QString& text);

    DesignDocument& m_document;
    QTableWidget* m_table = nullptr;
    bool m_rebuildPending = false;
};

} // namespace Report
