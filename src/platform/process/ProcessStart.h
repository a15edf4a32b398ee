#pragma once

#include <QString>
#include <QStringList>

/// Starting other programs: the stand-in for ShellExecute/WinExec.
namespace ProcessStart
{

/// Results of StartProgram. Values above 32 mean started; the others are the error numbers callers expect.
constexpr int Started = 42;
constexpr int ErrOther = 0;
constexpr int ErrFileNotFound = 2;
constexpr int ErrPathNotFound = 3;
constexpr int ErrAccessDenied = 5;
constexpr int ErrOutOfMemory = 8;
constexpr int ErrBadFormat = 11;

/// Starts @p program detached (the child is not left as a zombie) with the argument vector @p arguments (no
/// shell is involved: blanks and quotes are passed as they are).
/// @param program a file name relative to the program folder (AppPaths::programDir()) or an absolute path.
/// @param workingDir the child's working folder; empty means the caller's current folder.
/// @param pid when not null, receives the child's process id on success.
/// @return Started (> 32) on success; otherwise ErrFileNotFound (missing file), ErrPathNotFound (missing working
///         folder), ErrAccessDenied (not executable, a folder, no permission), ErrOutOfMemory, ErrBadFormat (not an
///         executable format) or ErrOther.
int StartProgram(
    const QString& program, const QStringList& arguments, const QString& workingDir = {}, qint64* pid = nullptr);

/// Opens a web address or a file with the system's default program.
/// Test seam: env KORVANE_OPEN_LOG=<file> appends @p urlOrFile as one UTF-8 line to that file instead.
/// @return false when nothing could open it.
bool OpenWithDefaultProgram(const QString& urlOrFile);

} // namespace ProcessStart
