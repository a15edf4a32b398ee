#include "service/ui/TPortEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QValidator>

namespace
{

// Limits what the user types or pastes to 5 characters. Unlike QLineEdit's maximum length it leaves setText
// alone, so a longer port read from the settings is shown whole and rejected rather than cut to another port.
class LengthLimit : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override
    {
        return input.size() <= 5 ? Acceptable : Invalid;
    }
};

} // namespace

TPortEdit::TPortEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setValidator(new LengthLimit(this));
    // A port needs no input method: keys then come one by one and the typing rules see each of them.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TPortEdit::keyPressEvent(QKeyEvent* event)
{
    // Of the keys that would type a character, only the digits and the full stop are taken. Everything else
    // goes on: backspace and delete, the caret keys and the editing shortcuts (Ctrl+V pastes), which type
    // nothing. Alt does not make a key a shortcut here: Alt with a letter would type the letter.
    if (typesText(*event)) {
        if (!isTaken(event->text().front())) {
            event->accept(); // dropped
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

/// Text that an input method commits all the same follows the typing rules: only digits and full stops stay.
void TPortEdit::inputMethodEvent(QInputMethodEvent* event)
{
    QString kept;
    for (const QChar c : event->commitString()) {
        if (isTaken(c)) {
            kept += c;
        }
    }
    if (kept == event->commitString()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}

bool TPortEdit::isTaken(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'.';
}

/// @return true when the line edit would insert the key's text: a printable or format character, without
///         Ctrl (alone or with Shift), which makes the key a shortcut.
bool TPortEdit::typesText(const QKeyEvent& event)
{
    const QString text = event.text();
    if (text.isEmpty()) {
        return false;
    }
    const QChar c = text.front();
    if (c.category() == QChar::Other_Format) {
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        return false;
    }
    return c.isPrint() || c.isSurrogate() || c.category() == QChar::Other_PrivateUse;
}

void TPortEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Qt selects the whole text when the box is entered by the keyboard; the box keeps the caret at the end.
    if (hasSelectedText()) {
        deselect();
        end(false);
    }
}
