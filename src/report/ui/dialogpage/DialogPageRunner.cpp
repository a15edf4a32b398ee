/*
 * Turns a template's dialog pages into modal QDialogs laid out from the controls' millimetre
 * geometry, shows them in order and collects the answers by variable name. createPage builds one
 * page's widgets and names each value widget after its variable. readPage reads those widgets back
 * by name, and run chains the pages and commits the answers only when every page is accepted.
 * install puts run behind the report's dialog-page hook.
 */
#include "report/ui/dialogpage/DialogPageRunner.h"

#include "report/DialogPages.h"
#include "report/ReportUiHooks.h"
#include "report/TRMReport.h"
#include "report/items/DialogControl.h"
#include "report/model/ReportTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Report::DialogPageRunner
{

namespace
{

// 96 px per 25.4 mm, about 3.78 pixels per millimetre.
constexpr double PixelsPerMm = 96 / 25.4;
constexpr int Margin = 12;

// Example: a control at left 10 mm with width 1 mm gets x = round(37.8) + 12 = 50 and width max(8,
// 4) = 8; no widget is narrower or lower than 8 px.
QRect pixelRect(const Item& item)
{
    const QRectF mm = item.geometry();
    return QRect(int(std::lround(mm.left() * PixelsPerMm)) + Margin,
        int(std::lround(mm.top() * PixelsPerMm)) + Margin,
        std::max(8, int(std::lround(mm.width() * PixelsPerMm))),
        std::max(8, int(std::lround(mm.height() * PixelsPerMm))));
}

QWidget* createWidget(DialogControl* control, const QVariantMap& values, QDialog* dialog)
{
    // A value already present in values wins over the control's starting value.
    const QVariant value = values.value(control->variableName(), control->startValue());
    if (auto* edit = qobject_cast<DialogEdit*>(control)) {
        auto* widget = new QLineEdit(value.toString(), dialog);
        widget->setObjectName(edit->variable());
        return widget;
    }
    if (auto* combo = qobject_cast<DialogComboBox*>(control)) {
        auto* widget = new QComboBox(dialog);
        widget->setObjectName(combo->variable());
        widget->setEditable(combo->editable());
        widget->addItems(combo->itemList());
        // A text not in the list is kept only in an editable box; a non-editable box stays at its
        // default item.
        const int index = widget->findText(value.toString());
        if (index >= 0) {
            widget->setCurrentIndex(index);
        } else if (combo->editable()) {
            widget->setEditText(value.toString());
        }
        return widget;
    }
    if (auto* check = qobject_cast<DialogCheckBox*>(control)) {
        auto* widget = new QCheckBox(check->caption(), dialog);
        widget->setObjectName(check->variable());
        widget->setChecked(value.toBool());
        return widget;
    }
    if (auto* button = qobject_cast<DialogButton*>(control)) {
        // Any role other than Ok acts as Cancel and rejects the dialog.
        const bool ok = button->role() == DialogButton::Ok;
        auto* widget =
            new QPushButton(button->caption().isEmpty() ? (ok ? u"确定"_s : u"取消"_s) : button->caption(), dialog);
        widget->setObjectName(ok ? u"okButton"_s : u"cancelButton"_s);
        widget->setDefault(ok);
        QObject::connect(widget, &QPushButton::clicked, dialog, ok ? &QDialog::accept : &QDialog::reject);
        return widget;
    }
    // Controls of any other kind become plain labels showing their caption.
    return new QLabel(control->caption(), dialog);
}

} // namespace

/**
 * Builds one dialog page: every control becomes its widget at its place; a page without buttons gets OK and
 * Cancel below the controls.
 * @param controls the page's controls in template order
 * @param values starting values by variable name (a control's own starting value when absent)
 * @param title the dialog's title
 * @param parent the dialog's parent
 * @return the dialog, owned by the caller
 */
QDialog* createPage(
    const QList<DialogControl*>& controls, const QVariantMap& values, const QString& title, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(u"dialogPageDialog"_s);
    dialog->setWindowTitle(title);
    // The extent starts at 200 by 40 px, so an empty page still has a usable size.
    QRect extent(Margin, Margin, 200, 40);
    bool hasButton = false;
    for (DialogControl* control : controls) {
        QWidget* widget = createWidget(control, values, dialog);
        widget->setGeometry(pixelRect(*control));
        extent = extent.united(widget->geometry());
        // Any button control on the page suppresses the standard OK and Cancel box.
        hasButton = hasButton || qobject_cast<DialogButton*>(control);
    }
    // QRect::bottom() is the last pixel row, one less than top plus height.
    int height = extent.bottom() + Margin;
    if (!hasButton) {
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        box->button(QDialogButtonBox::Ok)->setObjectName(u"okButton"_s);
        box->button(QDialogButtonBox::Cancel)->setObjectName(u"cancelButton"_s);
        QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        const QSize hint = box->sizeHint();
        // The standard box is right-aligned with the controls' extent and placed below them.
        box->setGeometry(extent.right() - hint.width(), height, hint.width(), hint.height());
        height += hint.height() + Margin;
    }
    dialog->setFixedSize(extent.right() + Margin, height);
    return dialog;
}

void readPage(const QDialog& page, QVariantMap& values)
{
    // Only variables already present as keys in values are read; a missing widget, or one that is
    // not a line edit, combo box or check box, leaves its value as it was.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QWidget* widget = page.findChild<QWidget*>(it.key());
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            it.value() = edit->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            it.value() = combo->currentText();
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            it.value() = check->isChecked();
        }
    }
}

bool run(const QList<QList<DialogControl*>>& pages, QVariantMap& values, const QString& title, QWidget* parent)
{
    // Works on a copy so that a cancelled page leaves values unchanged; each accepted page's
    // answers become the next page's starting values.
    QVariantMap answers = values;
    for (const QList<DialogControl*>& controls : pages) {
        // unique_ptr deletes each page when the loop moves on or returns.
        std::unique_ptr<QDialog> dialog(createPage(controls, answers, title, parent));
        if (dialog->exec() != QDialog::Accepted) {
            return false;
        }
        readPage(*dialog, answers);
    }
    values = answers;
    return true;
}

void install()
{
    // Copied, changed and set back, so the other hooks stay as they are.
    UiHooks hooks = uiHooks();
    hooks.dialogPages = [](TRMReport& report, QVariantMap& values) {
        QString title = report.reportTemplate()->title();
        if (title.isEmpty()) {
            title = report.jobTitle();
        }
        // Pages are parented to the active window, so they open over the window in front.
        return run(dialogPages(report), values, title, QApplication::activeWindow());
    };
    setUiHooks(hooks);
}

} // namespace Report::DialogPageRunner
