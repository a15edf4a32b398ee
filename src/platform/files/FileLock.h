#pragma once

#include <QString>

/// Advisory whole-file locks that tell "being written" apart from "free to read" between processes.
///
/// A writer of a report template (the designer saving it, a download writing it) holds a FileLock on the
/// target path for the whole write: either it writes the file in place, or it writes a temporary file and
/// renames it over the target before it unlocks (readers then see the old or the new file whole). Readers
/// ask FileLock::isFileInUse() before they load the file and wait while it answers true. The lock is an exclusive
/// flock() on an open file description: it is released when the FileLock is destroyed or unlocked, and by the kernel
/// when the holding process dies.
class FileLock
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Takes the exclusive lock.
    /// @param timeoutMs how long to wait for another holder; 0 tries once
    /// @param error receives the reason on failure
    /// @param createIfMissing create an empty file when none exists (its folder must exist); a writer that must
    ///        leave no trace when it fails passes false and locks only an existing target
    /// @return false when the file cannot be opened or another holder keeps the lock past the timeout
    bool lock(int timeoutMs = 0, QString* error = nullptr, bool createIfMissing = true);
    void unlock();
    bool isLocked() const;
    QString path() const;

    /// The exclusive-open test of a template: false when @p path does not exist; true when it cannot be
    /// opened for reading, is not a regular file, or another FileLock (in any process, this one included)
    /// holds it.
    static bool isFileInUse(const QString& path);

private:
    QString m_path;
    int m_fd = -1;
};
