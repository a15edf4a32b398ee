/*
 * Implements the dialog controls that a template shows before the report is prepared. The base
 * control keeps a page number, clamped to 1..99, and a caption. By default it has no variable and
 * no start value, and it produces nothing. DialogValueControl adds a trimmed variable name, which
 * it reports through variableName(). Edit, combo box and check box each derive their start value
 * from their own state. Label and button only name their kind, and the button also holds an Ok or
 * Cancel role.
 */
#include "report/items/DialogControl.h"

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
    // Out-of-range pages are pulled into range, so 0 becomes 1 and 150 becomes 99.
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
    // Only DialogValueControl overrides this, so labels and buttons report an empty variable.
    return {};
}

QVariant DialogControl::startValue() const
{
    // A null QVariant unless a subclass supplies a value.
    return {};
}

double DialogControl::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    Q_UNUSED(context);
    Q_UNUSED(out);
    // Appends no object and returns a height of 0.
    return 0;
}

QString DialogValueControl::variable() const
{
    return m_variable;
}

void DialogValueControl::setVariable(const QString& name)
{
    // Surrounding whitespace is dropped, so " Total " is stored and reported as "Total".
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
    // CRLF is turned into LF first so that a Windows line end leaves no trailing carriage return
    // on a choice.
    normalized.replace(u"\r\n"_s, u"\n"_s);
    QStringList list = normalized.split(u'\n');
    // Blank lines are dropped, so "a\r\n\r\nb\n" gives ["a", "b"].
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
    // With items "x\ny" and empty text this gives "x". With no items either, value(0) gives an
    // empty string.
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
    // A bool is carried in the QVariant, not text.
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

} // namespace Report
