#include "report/items/DialogControl.h"

#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "report/model/Band.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"

#include <map>

using namespace Qt::StringLiterals;

namespace Report
{

DialogControl::DialogControl(QObject* parent)
    : Item(parent)
{
}

int DialogControl::page() const
{
    return m_page;
}

void DialogControl::setPage(int page)
{
    m_page = std::clamp(page, 1, 99);
}

QString DialogControl::caption() const
{
    return m_caption;
}

void DialogControl::setCaption(const QString& caption)
{
    m_caption = caption;
}

QString DialogControl::variableName() const
{
    return {};
}

QVariant DialogControl::startValue() const
{
    return {};
}

double DialogControl::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    Q_UNUSED(context);
    Q_UNUSED(out);
    return 0;
}

QString DialogValueControl::variable() const
{
    return m_variable;
}

void DialogValueControl::setVariable(const QString& name)
{
    m_variable = name.trimmed();
}

QString DialogValueControl::variableName() const
{
    return m_variable;
}

QString DialogLabel::kind() const
{
    return u"DialogLabel"_s;
}

QString DialogEdit::kind() const
{
    return u"DialogEdit"_s;
}

QString DialogEdit::text() const
{
    return m_text;
}

void DialogEdit::setText(const QString& text)
{
    m_text = text;
}

QVariant DialogEdit::startValue() const
{
    return m_text;
}

QString DialogComboBox::kind() const
{
    return u"DialogComboBox"_s;
}

QString DialogComboBox::items() const
{
    return m_items;
}

void DialogComboBox::setItems(const QString& items)
{
    m_items = items;
}

QStringList DialogComboBox::itemList() const
{
    QString normalized = m_items;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    QStringList list = normalized.split(u'\n');
    list.removeAll(QString());
    return list;
}

QString DialogComboBox::text() const
{
    return m_text;
}

void DialogComboBox::setText(const QString& text)
{
    m_text = text;
}

bool DialogComboBox::editable() const
{
    return m_editable;
}

void DialogComboBox::setEditable(bool on)
{
    m_editable = on;
}

QVariant DialogComboBox::startValue() const
{
    return m_text.isEmpty() ? itemList().value(0) : m_text;
}

QString DialogCheckBox::kind() const
{
    return u"DialogCheckBox"_s;
}

bool DialogCheckBox::checked() const
{
    return m_checked;
}

void DialogCheckBox::setChecked(bool on)
{
    m_checked = on;
}

QVariant DialogCheckBox::startValue() const
{
    return m_checked;
}

QString DialogButton::kind() const
{
    return u"DialogButton"_s;
}

DialogButton::Role DialogButton::role() const
{
    return m_role;
}

void DialogButton::setRole(Role role)
{
    m_role = role;
}

QList<QList<DialogControl*>> dialogPages(const TRMReport& report)
{
    std::map<int, QList<DialogControl*>> pages;
    for (const Band* band : report.reportTemplate()->bands()) {
        for (Item* item : band->items()) {
            if (auto* control = qobject_cast<DialogControl*>(item)) {
                pages[control->page()].append(control);
            }
        }
    }
    QList<QList<DialogControl*>> list;
    for (auto& [number, controls] : pages) {
        list.append(controls);
    }
    return list;
}

/**
 * Sets the starting values of the template's dialog controls as report variables, then lets the dialog-page hook
 * show the pages and take the user's answers.
 * @param report the report about to be prepared
 * @param error receives "报表准备已取消" when the user cancels a page
 * @return false when cancelled
 */
bool runDialogPages(TRMReport& report, QString* error)
{
    const QList<QList<DialogControl*>> pages = dialogPages(report);
    if (pages.isEmpty()) {
        return true;
    }
    QVariantMap values;
    for (const QList<DialogControl*>& controls : pages) {
        for (const DialogControl* control : controls) {
            if (!control->variableName().isEmpty()) {
                values.insert(control->variableName(), control->startValue());
            }
        }
    }
    const auto& hook = uiHooks().dialogPages;
    if (hook && !hook(report, values)) {
        if (error) {
            *error = u"报表准备已取消"_s;
        }
        return false;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        report.setVariable(it.key(), it.value());
    }
    return true;
}

void registerDialogControlKinds()
{
    ItemFactory::registerKind(u"DialogLabel"_s, u"对话框标签"_s, [] { return new DialogLabel; });
    ItemFactory::registerKind(u"DialogEdit"_s, u"对话框编辑框"_s, [] { return new DialogEdit; });
    ItemFactory::registerKind(u"DialogComboBox"_s, u"对话框下拉框"_s, [] { return new DialogComboBox; });
    ItemFactory::registerKind(u"DialogCheckBox"_s, u"对话框复选框"_s, [] { return new DialogCheckBox; });
    ItemFactory::registerKind(u"DialogButton"_s, u"对话框按钮"_s, [] { return new DialogButton; });
}

} // namespace Report
