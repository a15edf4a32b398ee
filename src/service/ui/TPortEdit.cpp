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
    const QString text = event->text();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!text.isEmpty() && !shortcut) {
        const QChar c = text.front();
        // Delete arrives as the character DEL here, yet it types nothing: it keeps deleting.
        const bool taken = (c >= u'0' && c <= u'9') || c == u'.' || c == u'\b' || c == u'\x7f';
        if (!taken) {
            event->accept(); // dropped
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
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
