#pragma once

#include <QDialog>
#include <QPair>
#include <QStringList>
#include <optional>

class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace Report
{

/// Edits a memo's text (or another expression property) with an expression picker: the data sets' fields, the
/// report variables and the functions. Double-clicking an entry (or "插入") puts it at the cursor; in a memo
/// text it goes in square brackets.
class MemoEditorDialog : public QDialog
{
    Q_OBJECT
public:
    /// @param fields the data sets with their fields (DesignDocument::dataFields())
    /// @param bracketed true for memo texts, where expressions stand in square brackets
    MemoEditorDialog(const QString& text,
        const QList<QPair<QString, QStringList>>& fields,
        bool bracketed,
        QWidget* parent = nullptr);
    ~MemoEditorDialog() override;

    QString text() const;
    /// Inserts @p expression at the cursor (in brackets for a memo text).
    void insertExpression(const QString& expression);

    /// Runs the dialog. @return the new text, or nothing when cancelled.
    static std::optional<QString> edit(const QString& title,
        const QString& text,
        const QList<QPair<QString, QStringList>>& fields,
        bool bracketed,
        QWidget* parent);

private:
    void insertChosen(QTreeWidgetItem* item);

    QPlainTextEdit* m_edit = nullptr;
    QTreeWidget* m_picker = nullptr;
    bool m_bracketed = true;
};

} // namespace Report
