#pragma once

#include <QString>

/// Auto-start at log-in on freedesktop desktops: an autostart entry under $XDG_CONFIG_HOME/autostart
/// (default ~/.config/autostart) named after the value name, whose Exec line starts the program by its
/// quoted full path. The entry stands in for the current user's Run value of the original platform. Its
/// TryExec names the program too, so that desktops skip the entry once the program is removed (no package
/// removes the entries in users' home folders).
namespace AutoStart
{

/// @return the autostart entry's file for @p name ("<config>/autostart/<name>.desktop").
QString entryPath(const QString& name);

/// @return the Exec value that starts @p program: the path in double quotes, with the characters that the
///         desktop entry format reserves escaped (so a path with blanks or quotes stays one argument); a path
///         with % is started through env, so that GLib accepts the entry for any folder name.
QString execValue(const QString& program);

/// @return true when the entry @p name starts @p program as writeEntry() writes it (Exec and TryExec), also
///         when the user switched it off (Hidden=true, X-GNOME-Autostart-enabled=false); false when it is
///         missing, unreadable, names another program or lacks TryExec.
bool startsProgram(const QString& name, const QString& program);

/// Writes the entry @p name that starts @p program, replacing any entry of that name but keeping the user's
/// switch: an entry switched off (Hidden=true or X-GNOME-Autostart-enabled=false) stays off.
/// @return false, with *error, when the entry cannot be written; the old entry then stays as it was.
bool writeEntry(const QString& name, const QString& program, QString* error = nullptr);

/// Removes the entry @p name. @return false, with *error, when it exists and cannot be removed.
bool removeEntry(const QString& name, QString* error = nullptr);

} // namespace AutoStart
