/*
 * Implements the advisory lock with flock() on a descriptor that the object keeps open. lock()
 * opens the path, retrying read-only when write access is refused, then retries a non-blocking
 * exclusive flock() every 20 ms until it succeeds or the deadline passes. unlock() and the
 * destructor release and close that descriptor. isFileInUse() takes and drops the same lock on a
 * fresh descriptor to learn whether any holder exists.
 */
#include "platform/files/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int openForLock(const QString& path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    // Retries an open that a signal interrupted; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool tryExclusive(int fd)
{
    int rc = -1;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

FileLock::FileLock(const QString& path)
    : m_path(path)
{
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(int timeoutMs, QString* error, bool createIfMissing)
{
    // Already holding: a second lock() succeeds without opening another descriptor.
    if (m_fd >= 0) {
        return true;
    }
    int fd = openForLock(m_path, createIfMissing ? O_RDWR | O_CREAT : O_RDWR);
    if (fd < 0 && errno == EACCES) {
        // A read-only file can still be locked: flock() does not need write access.
        fd = openForLock(m_path, O_RDONLY);
    }
    if (fd < 0) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
    // With timeoutMs 0 the timer has already expired, so one failed try ends the loop; a negative
    // value makes QDeadlineTimer wait forever.
    QDeadlineTimer deadline(timeoutMs);
    while (!tryExclusive(fd)) {
        // Any error other than contention, or contention past the deadline, closes the descriptor
        // so that nothing stays open or locked.
        if (errno != EWOULDBLOCK || deadline.hasExpired()) {
            if (error) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
            }
            ::close(fd);
            return false;
        }
        QThread::msleep(20);
    }
    m_fd = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

bool FileLock::isLocked() const
{
    return m_fd >= 0;
}

QString FileLock::path() const
{
    return m_path;
}

bool FileLock::isFileInUse(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    // A path that stat cannot reach counts as not in use.
    if (::stat(name.constData(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return true;
    }
    // Non-blocking: a pipe put there after the check must not hold the caller until a writer comes.
    const int fd = openForLock(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return true;
    }
    bool inUse = true;
    // fstat on the opened descriptor checks the type again in case the path changed between stat
    // and open; flock locks belong to the open file description, so even this process's own
    // FileLock makes the try fail.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && tryExclusive(fd)) {
        ::flock(fd, LOCK_UN);
        inUse = false;
    }
    ::close(fd);
    return inUse;
}
