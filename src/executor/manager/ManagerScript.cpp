/*
 * Plays a test script on the report manager window. play reads the file, removes a trailing
 * carriage return from each line and splits it at tabs; playLine finds the named control by object
 * name and acts on it as a user would, or appends a JSON snapshot of the window to a state file.
 * The state file last named is kept across lines, so a line that fails can be logged only once
 * some earlier "state" line has set it. The window is closed after the last line.
 */
#include "executor/manager/ManagerScript.h"

#include "executor/manager/TFrmPrint.h"
#include "platform/core/TestSeams.h"
#include "platform/text/TextUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace ManagerScript
{

namespace
{

// The file is opened again on every call, so each line is written on its own; when the open fails
// the line is dropped without notice.
void appendLine(const QString& fileName, const QByteArray& line)
{
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line + '\n');
    }
}

// The key order of the output comes from QJsonObject, which keeps its keys sorted, not from the
// order written here.
QByteArray stateOf(TFrmPrint& form)
{
    auto* combo = form.findChild<QComboBox*>(u"cbReportList"_s);
    QJsonArray items;
    for (int i = 0; i < combo->count(); ++i) {
        items.append(combo->itemText(i));
    }
    QJsonArray panels;
    for (const QString& name :
        {u"pnlCreateReport"_s, u"pnlEditReportName"_s, u"pnlUploadReport"_s, u"pnlDownloadReport"_s}) {
        // isVisible counts a panel only while it and all its ancestors are shown.
        if (form.findChild<QFrame*>(name)->isVisible()) {
            panels.append(name);
        }
    }
    auto* buttonPanel = form.findChild<QFrame*>(u"rzpMain"_s);
    QJsonArray buttons;
    QJsonArray enabled;
    for (const QPushButton* button : buttonPanel->findChildren<QPushButton*>()) {
        // "buttons" uses visibility relative to the panel, so it does not depend on whether the
        // window itself is on screen; "enabled" lists every enabled button, shown or not.
        if (button->isVisibleTo(buttonPanel)) {
            buttons.append(button->objectName());
        }
        if (button->isEnabled()) {
            enabled.append(button->objectName());
        }
    }
    const QJsonObject state {{u"items"_s, items},
        {u"buttons"_s, buttons},
        {u"current"_s, combo->currentText()},
        {u"enabled"_s, enabled},
        {u"list"_s, form.reportFileList()},
        {u"panels"_s, panels}};
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

/// @return false when the line names no control of the window.
bool playLine(TFrmPrint& form, const QStringList& fields, QString& stateFile)
{
    const QString verb = fields.value(0);
    const QString target = fields.value(1);
    if (verb == u"choose"_s) {
        auto* combo = form.findChild<QComboBox*>(u"cbReportList"_s);
        const int index = combo->findText(target, Qt::MatchExactly);
        if (index < 0) {
            return false;
        }
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for user actions, so it is
        // emitted here to run the window's handlers as a real choice would.
        emit combo->activated(index);
    } else if (verb == u"click"_s) {
        auto* button = form.findChild<QPushButton*>(target);
        if (!button) {
            return false;
        }
        button->click();
    } else if (verb == u"type"_s) {
        auto* edit = form.findChild<QLineEdit*>(target);
        if (!edit) {
            return false;
        }
        edit->setText(fields.value(2));
    } else if (verb == u"pick"_s) {
        auto* box = form.findChild<QListWidget*>(target);
        const QList<QListWidgetItem*> found =
            box ? box->findItems(fields.value(2), Qt::MatchExactly) : QList<QListWidgetItem*>();
        if (found.isEmpty()) {
            return false;
        }
        box->setCurrentItem(found.first());
        // As with the combo box, setCurrentItem alone does not emit itemClicked.
        emit box->itemClicked(found.first());
    } else if (verb == u"key"_s) {
        const QKeySequence sequence = QKeySequence::fromString(target);
        if (sequence.isEmpty()) {
            return false;
        }
        // To the focused control, as the keyboard sends it; the window passes on what the control ignores.
        QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        // Only the first key of the sequence is sent: "Ctrl+S, X" sends Ctrl+S alone.
        const QKeyCombination key = sequence[0];
        QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
        QApplication::sendEvent(receiver, &press);
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        // The focused widget is looked up again because the press may have moved the focus, as Tab
        // does.
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &form, &release);
    } else if (verb == u"state"_s) {
        stateFile = target;
        appendLine(stateFile, stateOf(form));
    } else {
        return false;
    }
    return true;
}

} // namespace

QString scriptFile()
{
    return TestSeams::managerScript();
}

void play(TFrmPrint& form, const QString& file)
{
    QString text;
    Text::readTextFile(file, &text);
    QString stateFile;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QString trimmed = line;
        if (trimmed.endsWith(u'\r')) {
            trimmed.chop(1);
        }
        // Before any "state" line the state file is empty, so an unknown line is then dropped
        // without a trace.
        if (!playLine(form, trimmed.split(u'\t'), stateFile) && !stateFile.isEmpty()) {
            appendLine(stateFile, "missing: " + trimmed.toUtf8());
        }
    }
    form.close();
}

} // namespace ManagerScript
