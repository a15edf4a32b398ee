#pragma once

#include <QString>

/// The programs' folder: the folder of the running executable, where Config.ini, the database,
/// temp/ and Report/ live. In-process tests point it at a temporary folder.
namespace AppPaths
{

/// @return the program folder, without a trailing slash.
QString programDir();

/// @return programDir() + "/" + relative.
QString programFile(const QString& relative);

/// Makes programDir() answer @p dir until called again with an empty text. For in-process tests only.
void setProgramDirForTesting(const QString& dir);

} // namespace AppPaths
