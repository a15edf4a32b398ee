#pragma once

#include <QString>
#include <functional>

/// Modal message boxes, callable from any thread.
///
/// A call from a worker thread is marshalled to the GUI thread and the caller waits for the answer. Without a
/// QApplication (console programs) the box text goes to stderr and the default button is answered.
///
/// Test seam (inert unless set):
/// - env KORVANE_MSGBOX_LOG=<file>: no box is shown; each box appends one JSON line, UTF-8, flushed at once
///   (several processes may append to one file):
///     {"kind":k,"caption":"...","text":"...","program":"<application name>"}
///   where k is the box kind (1..10), MsgBox::KindPlain for ShowMessage or MsgBox::KindError for ShowErrorBox.
/// - env KORVANE_MSGBOX_ANSWERS=6,7,1: the answers of the logged boxes, consumed in order within the process;
///   when absent or used up, the box's default button is answered.
/// - MessageBoxHook::install(): in-process hook for unit tests; it wins over the environment seam and answers
///   every box itself (the answer of ShowMessage is ignored).
/// Kinds outside 1..10 show nothing, log nothing and answer 0.
namespace MsgBox
{

/// Button codes answered by ShowMsgBox.
constexpr int None = 0;
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Yes = 6;
constexpr int No = 7;

/// Kinds of the two boxes that are not chosen by a kind number (used by the seam and the hook).
constexpr int KindPlain = -1;
constexpr int KindError = -2;

/// @return the default button of @p kind (1..10, KindPlain, KindError), MsgBox::None for other kinds.
int defaultButton(int kind);

/// Boxes block the whole application (the default) or, after false, only their parent window: a program's
/// other top-level windows, such as its tray icon and menu, then stay usable while a box waits. Any thread.
void setApplicationModal(bool applicationModal);

} // namespace MsgBox

/// Shows @p text in a modal box; @p kind chooses icon, buttons and default button:
///  1 warning OK; 2 information OK; 3 error OK; 4 question Yes/No (Yes); 5 question Yes/No/Cancel (Yes);
///  6 question Yes/No (No); 7 question Yes/No (Yes); 8 question Yes/No/Cancel (No);
///  9 question Yes/No/Cancel (Yes); 10 question OK/Cancel (OK).
/// @return the button pressed (MsgBox::Ok 1, Cancel 2, Yes 6, No 7); closing the box answers Cancel when the box
///         has it, otherwise No when it has it, otherwise OK. Any other kind shows nothing and answers 0.
int ShowMsgBox(const QString& text, int kind, const QString& caption = QStringLiteral("系统提示"));

/// Korvane's form of ShowMsgBox: knows the kinds 1 to 9 only (kind 10 shows nothing and answers 0).
int ShowMsgBoxKorvane(const QString& text, int kind, const QString& caption = QStringLiteral("系统提示"));

/// The plain message box: caption the application title (AppTitle), one OK button, no icon.
void ShowMessage(const QString& text);

/// The error box for an error that escaped an event handler: caption the application title, error icon, OK.
void ShowErrorBox(const QString& text);

/// In-process hook for unit tests: while installed, no box is shown and the hook answers.
namespace MessageBoxHook
{

using Handler = std::function<int(int kind, const QString& caption, const QString& text)>;

void install(Handler handler);
void clear();

} // namespace MessageBoxHook
