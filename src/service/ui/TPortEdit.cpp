#include "service/ui/TPortEdit.h"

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
}

void TPortEdit::keyPressEvent(QKeyEvent* event)
{
    // Of the keys that would type a character, only the digits and the full stop are taken. Everything else
    // goes on: backspace and delete, the caret keys and the editing shortcuts (Ctrl+V pastes), which type
    // nothing. Alt does not make a key a shortcut here: Alt with a letter would type the letter.
    if (typesText(*event)) {
        const QChar c = event->text().front();
        if (!((c >= u'0' && c <= u'9') || c == u'.')) {
            event->accept(); // dropped
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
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
