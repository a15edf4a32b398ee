/*
 * Supplies the transport under cross-process window messages: a per-user folder that holds, for
 * each window handle, a Unix stream socket and an info file with the owner's process id, creation
 * stamp and title. Sockets open non-blocking and close-on-exec. writeSome and readSome wrap send
 * and recv so that poll-driven callers can tell a hard error from a socket with nothing ready.
 * Callers check the folder with prepareDir before they build paths inside it.
 */
#include "platform/messages/MessageWire.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace WinMsg::Detail
{

namespace
{

// Caps both what writeInfo writes and what readInfo reads, so an overlong title is cut and a large
// file costs at most 64 KiB.
constexpr qint64 MaxInfoBytes = 64 * 1024;
const QByteArray InfoMagic = QByteArrayLiteral("KMSGWIN 1");

// Fails on an empty path, or on one whose encoded bytes leave no room for the terminating zero
// that the memset supplies; with a 108-byte sun_path, 107 bytes fit and 108 do not.
bool fillAddress(const QString& path, sockaddr_un* addr)
{
    const QByteArray native = QFile::encodeName(path);
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof(addr->sun_path))) {
        return false;
    }
    std::memcpy(addr->sun_path, native.constData(), size_t(native.size()));
    return true;
}

} // namespace

UniqueFd::~UniqueFd()
{
    reset();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

bool prepareDir(const QString& dir, bool create, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (dir.isEmpty()) {
        return fail(QCoreApplication::translate("WinMsg", "No message folder"));
    }
    const QByteArray native = QFile::encodeName(dir);
    // EEXIST is tolerated, because whatever already exists is checked below.
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return fail(QCoreApplication::translate("WinMsg", "Cannot create the message folder %1: %2")
                        .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat st {
    };
    // lstat does not follow links, so a symbolic link at the path fails the S_ISDIR test.
    if (::lstat(native.constData(), &st) != 0) {
        return fail(QCoreApplication::translate("WinMsg", "Message folder %1 is missing").arg(dir));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail(QCoreApplication::translate("WinMsg", "Message folder %1 is not a folder of this user").arg(dir));
    }
    // Extra group or other bits on our own folder are removed; the folder is refused only when
    // chmod fails.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return fail(QCoreApplication::translate("WinMsg", "Message folder %1 is open to other users").arg(dir));
    }
    return true;
}

// Handles appear in decimal, e.g. handle 42 in folder d gives d/42.sock; findWindow parses the
// info name back with handleFromString.
QString socketPath(const QString& dir, HWND hwnd)
{
    return dir + u'/' + QString::number(hwnd) + QStringLiteral(".sock");
}

QString infoPath(const QString& dir, HWND hwnd)
{
    return dir + u'/' + QString::number(hwnd) + QStringLiteral(".info");
}

namespace
{

/// @return a new non-blocking socket with @p addr filled for @p path, or an invalid one with *err set.
UniqueFd newSocket(const QString& path, sockaddr_un* addr, int* err)
{
    if (!fillAddress(path, addr)) {
        *err = ENAMETOOLONG;
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    *err = fd.isValid() ? 0 : errno;
    return fd;
}

} // namespace

UniqueFd connectSocket(const QString& path, int* err)
{
    sockaddr_un addr {};
    UniqueFd fd = newSocket(path, &addr, err);
    if (!fd.isValid()) {
        return {};
    }
    int rc;
    // connect is retried only on EINTR; every other failure, EAGAIN for a full backlog among them,
    // goes back to the caller.
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *err = errno;
        return {};
    }
    return fd;
}

UniqueFd listenSocket(const QString& path, int* err)
{
    sockaddr_un addr {};
    UniqueFd fd = newSocket(path, &addr, err);
    if (!fd.isValid()) {
        return {};
    }
    // bind fails with EADDRINUSE when the socket file already exists; create relies on this to
    // skip a taken handle.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        *err = errno;
        return {};
    }
    // After a failed listen, the file that bind created is unlinked so the name is not left taken.
    if (::listen(fd.get(), 64) != 0) {
        *err = errno;
        ::unlink(addr.sun_path);
        return {};
    }
    return fd;
}

bool peerIsSameUser(int fd)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool peerClosed(int fd)
{
    // A zero timeout makes this a non-blocking check; POLLRDHUP also reports a peer that only shut
    // down its writing side.
    pollfd p {fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// QSaveFile writes a temporary file and replaces the target on commit, so a reader sees the old
// file or the new one whole. The layout is magic, pid and stamp on their own lines, then the title
// in UTF-8.
bool writeInfo(const QString& path, qint64 created, const QString& title)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text = InfoMagic + '\n' + QByteArray::number(qint64(::getpid())) + '\n'
        + QByteArray::number(created) + '\n' + title.toUtf8();
    file.write(text.left(MaxInfoBytes));
    return file.commit();
}

// A file that is unreadable, has fewer than three newlines or has a wrong first line yields an
// invalid info; the title is everything after the third newline, so newlines inside it survive.
WindowInfo readInfo(const QString& path)
{
    WindowInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return info;
    }
    const QByteArray text = file.read(MaxInfoBytes);
    const qsizetype first = text.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : text.indexOf('\n', first + 1);
    const qsizetype third = second < 0 ? -1 : text.indexOf('\n', second + 1);
    if (third < 0 || text.left(first) != InfoMagic) {
        return info;
    }
    bool pidOk = false;
    bool createdOk = false;
    info.pid = text.mid(first + 1, second - first - 1).toLongLong(&pidOk);
    info.created = text.mid(second + 1, third - second - 1).toLongLong(&createdOk);
    info.title = QString::fromUtf8(text.mid(third + 1));
    info.valid = pidOk && createdOk && info.pid > 0;
    return info;
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks existence; EPERM means the process exists under another user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool socketListening(const QString& path)
{
    int err = 0;
    const UniqueFd fd = connectSocket(path, &err);
    // The probe connection closes on return; any connect failure other than EAGAIN counts as not
    // listening.
    return fd.isValid() || err == EAGAIN;
}

void removeWindowFiles(const QString& dir, HWND hwnd)
{
    QFile::remove(infoPath(dir, hwnd));
    QFile::remove(socketPath(dir, hwnd));
}

qint64 writeSome(int fd, const char* data, qint64 size)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE and -1 instead of SIGPIPE; a full buffer
        // yields 0, which means try later.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

qint64 readSome(int fd, char* data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::recv(fd, data, size_t(size), MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

} // namespace WinMsg::Detail
