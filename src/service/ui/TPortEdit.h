#pragma once

#include <QLineEdit>

/// The port box's typing rules: at most 5 characters typed or pasted (setText is not cut); of the keys that
/// type a character only the digits and the full stop are taken, while backspace, delete and the editing
/// shortcuts (Ctrl+V pastes) still work; entering the box drops a selection and puts the caret at the end.
/// Input methods are off for the box, and text that one commits follows the same rules. What the text must be
/// is checked by its owner on every change.
class TPortEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TPortEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    static bool isTaken(QChar c);
    static bool typesText(const QKeyEvent& event);
};
