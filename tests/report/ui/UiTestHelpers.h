#pragma once

#include "platform/ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

/// Driving the report windows in tests: their actions by name and the modal dialogs they open.
namespace UiTestHelpers
{

/// Triggers the action named @p action of @p window (fails the test when there is none).
inline void trigger(QWidget& window, const QString& action)
{
    auto* a = window.findChild<QAction*>(action);
    QVERIFY2(a, qPrintable(action));
    a->trigger();
}

/// Calls @p act on the first modal widget of type T that shows up; queue it before the call that opens it.
template <typename T> void whenModal(QObject* context, std::function<void(T*)> act)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(widget);
        }
    });
    timer->start();
}

/// Answers the next file dialog with @p fileName, or cancels it when @p fileName is empty.
inline void answerFileDialog(QObject* context, const QString& fileName)
{
    whenModal<QFileDialog>(context, [fileName](QFileDialog* dialog) {
        if (fileName.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed, as a user would: selectFile() races with the dialog's own initial selection.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(fileName);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

/// Records every message box as "kind:text" in @p boxes and answers it with its default button.
inline void recordBoxes(QStringList& boxes)
{
    MessageBoxHook::install([&boxes](int kind, const QString& caption, const QString& text) {
        Q_UNUSED(caption);
        boxes.append(QStringLiteral("%1:%2").arg(kind).arg(text));
        return MsgBox::defaultButton(kind);
    });
}

} // namespace UiTestHelpers
