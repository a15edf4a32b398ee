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
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

int codeOfExecError(int e)
{
    switch (e) {
    case ENOMEM:
    case EAGAIN:
        return ProcessStart::ErrOutOfMemory;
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

/// Result of the start, written by the short-lived child into memory it shares with the caller.
struct SpawnResult {
    int error = 0; ///< 0, or the errno of the failed start
    pid_t pid = 0; ///< the program's process id
};

/// @return the error code for a working folder that cannot be used, or 0 when it can.
int checkWorkingDir(const QByteArray& dir)
{
    struct stat info = {};
    if (::stat(dir.constData(), &info) != 0) {
        return errno == EACCES ? ProcessStart::ErrAccessDenied
            : errno == ENOMEM  ? ProcessStart::ErrOutOfMemory
                               : ProcessStart::ErrPathNotFound;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ProcessStart::ErrPathNotFound;
    }
    return ::access(dir.constData(), X_OK) == 0 ? 0 : ProcessStart::ErrAccessDenied;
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

namespace ProcessStart
{

/**
 * The program is started by a short-lived child that shares the caller's memory (vfork: nothing is copied, so the
 * cost does not grow with the caller's size) and that only starts it with posix_spawn and ends. The caller reaps
 * that child at once; the program is adopted by init, so it never becomes the caller's zombie. The program gets
 * its own session, default signal handling and no descriptor but 0, 1 and 2: none of the caller's sockets,
 * database handles or locks.
 */
int StartProgram(const QString& program, const QStringList& arguments, const QString& workingDir, qint64* pid)
{
    if (program.isEmpty()) {
        return ErrFileNotFound;
    }
    const QString path = QDir::isAbsolutePath(program) ? program : AppPaths::programFile(program);
    const QByteArray pathBytes = QFile::encodeName(path);
    const QByteArray dirBytes = QFile::encodeName(workingDir);
    if (!workingDir.isEmpty()) {
        if (const int code = checkWorkingDir(dirBytes)) {
            return code;
        }
    }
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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ErrOutOfMemory;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ErrOutOfMemory;
    }
    int setup = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (setup == 0 && !workingDir.isEmpty()) {
        setup = posix_spawn_file_actions_addchdir_np(&actions, dirBytes.constData());
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, sig);
    }
    if (setup == 0) {
        setup = posix_spawnattr_setflags(
            &attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
    }
    if (setup == 0) {
        setup = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (setup == 0) {
        setup = posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    if (setup != 0) {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return setup == ENOMEM ? ErrOutOfMemory : ErrOther;
    }

    // No handler of ours may run in the child that borrows this thread's memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile SpawnResult result;
    const pid_t child = ::vfork();
    if (child == 0) {
        pid_t started = 0;
        const int error = ::posix_spawn(&started, pathBytes.constData(), &actions, &attributes, argv.data(), environ);
        result.error = error;
        result.pid = started;
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (child < 0) {
        return forkError == ENOMEM || forkError == EAGAIN ? ErrOutOfMemory : ErrOther;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    if (result.error != 0) {
        return codeOfExecError(result.error);
    }
    if (result.pid <= 0) {
        return ErrOther;
    }
    if (pid) {
        *pid = result.pid;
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
