#pragma once

#include "report/model/Item.h"

#include <QVariant>

namespace Report
{

/// A control of a template's dialog page: shown in a dialog before the report is prepared, never printed.
/// Controls with the same page number form one page; each page is its own dialog, shown in page order. A control
/// that has a variable name hands its value to the report's variables of that name.
class DialogControl : public Item
{
    Q_OBJECT
    Q_PROPERTY(int page READ page WRITE setPage)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    explicit DialogControl(QObject* parent = nullptr);

    int page() const;
    void setPage(int page);
    /// Label text, check box text, button text; the dialog's title for the page's first label-less control.
    QString caption() const;
    void setCaption(const QString& caption);

    /// The variable the control sets; empty for labels and buttons.
    virtual QString variableName() const;
    /// The value the control starts with.
    virtual QVariant startValue() const;

    /// Prints nothing and takes no room on its band.
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    int m_page = 1;
    QString m_caption;
};

/// A control with a variable: edit, combo box, check box.
class DialogValueControl : public DialogControl
{
    Q_OBJECT
    Q_PROPERTY(QString variable READ variable WRITE setVariable)
public:
    using DialogControl::DialogControl;
    QString variable() const;
    void setVariable(const QString& name);
    QString variableName() const override;

private:
    QString m_variable;
};

class DialogLabel : public DialogControl
{
    Q_OBJECT
public:
    using DialogControl::DialogControl;
    QString kind() const override;
};

class DialogEdit : public DialogValueControl
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    using DialogValueControl::DialogValueControl;
    QString kind() const override;
    QString text() const;
    void setText(const QString& text);
    QVariant startValue() const override;

private:
    QString m_text;
};

class DialogComboBox : public DialogValueControl
{
    Q_OBJECT
    /// The choices, one per line.
    Q_PROPERTY(QString items READ items WRITE setItems)
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool editable READ editable WRITE setEditable)
public:
    using DialogValueControl::DialogValueControl;
    QString kind() const override;
    QString items() const;
    void setItems(const QString& items);
    QStringList itemList() const;
    QString text() const;
    void setText(const QString& text);
    bool editable() const;
    void setEditable(bool on);
    /// The text, or the first choice when the text is empty.
    QVariant startValue() const override;

private:
    QString m_items;
    QString m_text;
    bool m_editable = false;
};

class DialogCheckBox : public DialogValueControl
{
    Q_OBJECT
    Q_PROPERTY(bool checked READ checked WRITE setChecked)
public:
    using DialogValueControl::DialogValueControl;
    QString kind() const override;
    bool checked() const;
    void setChecked(bool on);
    QVariant startValue() const override;

private:
    bool m_checked = false;
};

class DialogButton : public DialogControl
{
    Q_OBJECT
    Q_PROPERTY(Role role READ role WRITE setRole)
public:
    enum Role {
        Ok,
        Cancel,
    };
    Q_ENUM(Role)
    using DialogControl::DialogControl;
    QString kind() const override;
    Role role() const;
    void setRole(Role role);

private:
    Role m_role = Ok;
};

} // namespace Report
