#pragma once

#include <QString>

class TFrmPrint;

/// Test seam of the report manager, inert unless TESSLING_MANAGER_SCRIPT names a file: once the window has
/// shown (and made its server connection, when it makes one), the file's lines (UTF-8, fields separated by tabs)
/// are played as a user would, then the window
/// closes. Message boxes and previews meanwhile go through their own seams.
///   choose <text>                 select the report list entry <text> as the user does
///   click <button>                press the button of that object name (nothing while it is disabled)
///   type <edit> <text>            replace an edit's text
///   pick <list> <text>            click the entry <text> of a list box
///   key <key>                     press and release a key ("Tab", "Space", "Esc") on the focused control
///   state <file>                  append one JSON line: the report list, its current entry, the buttons
///                                 shown on the button panel and those enabled, the report file list text
///                                 and the visible work panels
/// A line that names no control is skipped after one line "missing: <line>" in the state file last named.
namespace ManagerScript
{

/// @return the script file of this run, or an empty text when the seam is off.
QString scriptFile();

/// Plays @p file on @p form and closes it.
void play(TFrmPrint& form, const QString& file);

} // namespace ManagerScript
