#include "platform/process/ProcessStart.h"

#include "platform/core/AppPaths.h"
#include "platform/core/TestSeams.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

/// What the grandchild reports through the close-on-exec pipe when it cannot become the program.
struct ChildFailure {
    enum Stage : int { Fork, ChangeDir, Exec } stage;
    int error;
};

void writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

/// @return the number of bytes read before end of file (or an error).
size_t readAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, p + total, size - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

int codeOfFailure(const ChildFailure& failure)
{
    const int e = failure.error;
    if (e == ENOMEM) {
        return ProcessStart::ErrOutOfMemory;
    }
    switch (failure.stage) {
    case ChildFailure::Fork:
        return ProcessStart::ErrOther;
    case ChildFailure::ChangeDir:
        if (e == ENOENT || e == ENOTDIR) {
            return ProcessStart::ErrPathNotFound;
        }
        return e == EACCES ? ProcessStart::ErrAccessDenied : ProcessStart::ErrOther;
    case ChildFailure::Exec:
        break;
    }
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return ProcessStart::ErrFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return ProcessStart::ErrAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
        return ProcessStart::ErrBadFormat;
    default:
        return ProcessStart::ErrOther;
    }
}

/// The grandchild: from here on only async-signal-safe calls, since the parent may have other threads.
[[noreturn]] void becomeProgram(const char* path, char* const* argv, const char* workingDir, int failFd)
{
    if (workingDir && ::chdir(workingDir) != 0) {
        const ChildFailure failure{ChildFailure::ChangeDir, errno};
        writeAll(failFd, &failure, sizeof failure);
        ::_exit(127);
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (const int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keep our sockets, databases and locks out of the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(path, argv);
    const ChildFailure failure{ChildFailure::Exec, errno};
    writeAll(failFd, &failure, sizeof failure);
    ::_exit(127);
}

bool appendLine(const QString& fileName, const QString& text)
{
    QFile file(fileName);
    // Unbuffered append: the whole line goes out in one write, so lines of several processes never mix.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray line = text.toUtf8() + '\n';
    return file.write(line) == line.size();
}

bool openWithDesktopServices(const QUrl& url)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return false;
    }
    if (QThread::currentThread() == app->thread()) {
        return QDesktopServices::openUrl(url);
    }
    bool opened = false;
    QMetaObject::invokeMethod(
        app, [&]() { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection);
    return opened;
}

} // namespace

namespace ProcessStart {

/**
 * Double fork: the intermediate child exits at once and is reaped here, the grandchild is adopted by init, so no
 * zombie stays behind and the caller never waits for the program. The grandchild's exec failure (or chdir
 * failure) comes back through a close-on-exec pipe: end of file without data means the program runs.
 */
int StartProgram(const QString& program, const QStringList& arguments, const QString& workingDir, qint64* pid)
{
    if (program.isEmpty()) {
        return ErrFileNotFound;
    }
    const QString path = QDir::isAbsolutePath(program) ? program : AppPaths::programFile(program);
    const QByteArray pathBytes = QFile::encodeName(path);
    const QByteArray dirBytes = QFile::encodeName(workingDir);
    std::vector<QByteArray> argBytes;
    argBytes.reserve(static_cast<size_t>(arguments.size()) + 1);
    argBytes.push_back(pathBytes);
    for (const QString& argument : arguments) {
        argBytes.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& a : argBytes) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int failPipe[2];
    int pidPipe[2];
    if (::pipe2(failPipe, O_CLOEXEC) != 0) {
        return errno == ENOMEM ? ErrOutOfMemory : ErrOther;
    }
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(failPipe[0]);
        ::close(failPipe[1]);
        return e == ENOMEM ? ErrOutOfMemory : ErrOther;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const ChildFailure failure{ChildFailure::Fork, errno};
            writeAll(failPipe[1], &failure, sizeof failure);
            ::_exit(1);
        }
        if (grandchild > 0) {
            writeAll(pidPipe[1], &grandchild, sizeof grandchild);
            ::_exit(0);
        }
        becomeProgram(pathBytes.constData(), argv.data(), workingDir.isEmpty() ? nullptr : dirBytes.constData(),
                      failPipe[1]);
    }
    const int forkError = errno;
    ::close(failPipe[1]);
    ::close(pidPipe[1]);
    if (child < 0) {
        ::close(failPipe[0]);
        ::close(pidPipe[0]);
        return forkError == ENOMEM ? ErrOutOfMemory : ErrOther;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = 0;
    readAll(pidPipe[0], &grandchild, sizeof grandchild);
    ChildFailure failure{ChildFailure::Exec, 0};
    const size_t got = readAll(failPipe[0], &failure, sizeof failure);
    ::close(failPipe[0]);
    ::close(pidPipe[0]);
    if (got == sizeof failure) {
        return codeOfFailure(failure);
    }
    if (grandchild <= 0) {
        return ErrOther;
    }
    if (pid) {
        *pid = grandchild;
    }
    return Started;
}

bool OpenWithDefaultProgram(const QString& urlOrFile)
{
    const QString logFile = TestSeams::openLog();
    if (!logFile.isEmpty()) {
        return appendLine(logFile, urlOrFile);
    }
    if (urlOrFile.trimmed().isEmpty()) {
        return false;
    }
    const QFileInfo file(urlOrFile);
    const QUrl url = file.exists() ? QUrl::fromLocalFile(file.absoluteFilePath()) : QUrl::fromUserInput(urlOrFile);
    if (!url.isValid()) {
        return false;
    }
    if (openWithDesktopServices(url)) {
        return true;
    }
    // No display integration (offscreen, console): hand it to the desktop's opener directly.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && StartProgram(opener, {url.toString(QUrl::FullyEncoded)}) > 32;
}

} // namespace ProcessStart
