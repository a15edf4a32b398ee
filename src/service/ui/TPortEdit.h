#pragma once

#include <QLineEdit>

/// The port box's typing rules: at most 5 characters typed or pasted (setText is not cut); of the typed
/// characters only the digits, the full stop, backspace and delete are taken (shortcuts such as paste still
/// work); entering the box drops a selection and puts the caret at the end. What the text must be is checked
/// by its owner on every change.
class TPortEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TPortEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};
