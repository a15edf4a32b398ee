#pragma once

#include <QString>

/// The programs' folder: the folder of the running executable, where Config.ini, the database,
/// temp/ and Report/ live. Installed for all users (a file InstalledForAllUsers beside the executables), each
/// user has a program folder of their own instead: $XDG_DATA_HOME/korvane (~/.local/share/korvane). The first use
/// in a process fills it: links to the installed programs, and copies of the delivered Korvane.db, Config.ini
/// and Report/ files that it lacks. In-process tests point it at a temporary folder.
namespace AppPaths
{

/// @return the program folder, without a trailing slash.
QString programDir();

/// @return the folder of the running executable (the installed programs), without a trailing slash.
QString executableDir();

/// @return programDir() + "/" + relative.
QString programFile(const QString& relative);

/// Makes programDir() answer @p dir until called again with an empty text. For in-process tests only.
void setProgramDirForTesting(const QString& dir);

} // namespace AppPaths
