/*
 * Shows a modal editor for a memo text next to a tree of insertable expressions: data set fields,
 * report variables and functions. Each leaf of the tree stores the exact text to insert under
 * Qt::UserRole. Double-clicking a node or pressing the insert button sends it through insertChosen
 * to insertExpression, which wraps it in square brackets when the dialog is bracketed. The static
 * edit() runs the dialog and returns the final text, or nothing on cancel.
 */
#include "report/ui/designer/MemoEditorDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// One picker entry: the expression that is inserted and the caption shown beside it.
struct Entry {
    const char16_t* expression;
    const char16_t* caption;
};

constexpr Entry Variables[] = {
    {u"Page#", u"页号"},
    {u"TotalPages", u"总页数"},
    {u"Line#", u"行号"},
    {u"Date", u"日期"},
    {u"Time", u"时间"},
};

constexpr Entry Functions[] = {
    {u"Sum()", u"合计"},
    {u"Count()", u"计数"},
    {u"Avg()", u"平均"},
    {u"Min()", u"最小"},
    {u"Max()", u"最大"},
    {u"Format(, \"0.00\")", u"格式化"},
};

} // namespace

MemoEditorDialog::MemoEditorDialog(
    const QString& text, const QList<QPair<QString, QStringList>>& fields, bool bracketed, QWidget* parent)
    : QDialog(parent)
    , m_bracketed(bracketed)
{
    setObjectName(u"MemoEditorDialog"_s);
    resize(640, 400);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    m_edit = new QPlainTextEdit(text, splitter);
    m_edit->setObjectName(u"memoTextEdit"_s);
    // The cursor starts at the end so that a first insertion goes after the existing text.
    m_edit->moveCursor(QTextCursor::End);
    m_picker = new QTreeWidget(splitter);
    m_picker->setObjectName(u"expressionTreeWidget"_s);
    m_picker->setHeaderHidden(true);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    // Group nodes get no UserRole data, so insertChosen ignores them when double-clicked or
    // chosen.
    auto* dataNode = new QTreeWidgetItem(m_picker, {u"数据字段"_s});
    for (const auto& [source, names] : fields) {
        // Data sets without fields get no node at all.
        if (names.isEmpty()) {
            continue;
        }
        auto* sourceNode = new QTreeWidgetItem(dataNode, {source});
        for (const QString& field : names) {
            auto* node = new QTreeWidgetItem(sourceNode, {field});
            // For example, source DataSet1 and field Name store DataSet1."Name".
            node->setData(0, Qt::UserRole, u"%1.\"%2\""_s.arg(source, field));
        }
    }
    auto* variableNode = new QTreeWidgetItem(m_picker, {u"变量"_s});
    for (const Entry& entry : Variables) {
        // The node shows "Page#  页号", but only "Page#" is stored for insertion.
        auto* node = new QTreeWidgetItem(
            variableNode, {u"%1  %2"_s.arg(QString::fromUtf16(entry.expression), QString::fromUtf16(entry.caption))});
        node->setData(0, Qt::UserRole, QString::fromUtf16(entry.expression));
    }
    auto* functionNode = new QTreeWidgetItem(m_picker, {u"函数"_s});
    for (const Entry& entry : Functions) {
        auto* node = new QTreeWidgetItem(
            functionNode, {u"%1  %2"_s.arg(QString::fromUtf16(entry.expression), QString::fromUtf16(entry.caption))});
        node->setData(0, Qt::UserRole, QString::fromUtf16(entry.expression));
    }
    m_picker->expandAll();
    connect(m_picker, &QTreeWidget::itemDoubleClicked, this, &MemoEditorDialog::insertChosen);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* insert = buttons->addButton(u"插入"_s, QDialogButtonBox::ActionRole);
    insert->setObjectName(u"insertExpressionButton"_s);
    // currentItem() is nullptr when nothing is chosen; insertChosen handles that.
    connect(insert, &QPushButton::clicked, this, [this] { insertChosen(m_picker->currentItem()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

MemoEditorDialog::~MemoEditorDialog() = default;

QString MemoEditorDialog::text() const
{
    return m_edit->toPlainText();
}

void MemoEditorDialog::insertExpression(const QString& expression)
{
    // For example, in a memo text "Sum()" goes in as "[Sum()]". Focus returns to the editor so
    // that typing continues after a button click.
    m_edit->insertPlainText(m_bracketed ? u'[' + expression + u']' : expression);
    m_edit->setFocus();
}

void MemoEditorDialog::insertChosen(QTreeWidgetItem* item)
{
    // A null item or a node without data gives an empty expression, and then nothing is inserted.
    const QString expression = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (!expression.isEmpty()) {
        insertExpression(expression);
    }
}

std::optional<QString> MemoEditorDialog::edit(const QString& title,
    const QString& text,
    const QList<QPair<QString, QStringList>>& fields,
    bool bracketed,
    QWidget* parent)
{
    MemoEditorDialog dialog(text, fields, bracketed, parent);
    dialog.setWindowTitle(title);
    // Cancelling or closing the dialog returns nullopt, so the caller keeps the old text.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.text();
}

} // namespace Report
