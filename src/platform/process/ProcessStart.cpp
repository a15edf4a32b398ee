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
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

/// What the two short-lived processes of a start share with the caller (they run in its memory).
struct StartPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDir = nullptr; ///< null: the caller's folder
    char* grandchildStackTop = nullptr;
    volatile int error = 0; ///< 0, or the errno of the failed start
    volatile pid_t pid = 0; ///< the program's process id
};

constexpr size_t kChildStackSize = 32 * 1024;

// The functions below run in processes that share the caller's memory while the caller's thread waits. They
// call only async-signal-safe functions and system calls, never the allocator, locks or Qt.

/// The program: own session, default signal handling, no signal blocked, no descriptor but 0, 1 and 2.
int runProgram(void* argument)
{
    auto* plan = static_cast<StartPlan*>(argument);
    ::setsid();
    // No handler of the caller may run here; ignored signals stay ignored, except the ones a program expects.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action = {};
        if (::sigaction(sig, nullptr, &action) != 0) {
            continue;
        }
        const bool forceDefault = sig == SIGPIPE || sig == SIGCHLD || sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        if (forceDefault || (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL)) {
            struct sigaction defaults = {};
            defaults.sa_handler = SIG_DFL;
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan->workingDir && ::chdir(plan->workingDir) != 0) {
        plan->error = errno;
        ::_exit(127);
    }
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            ::close(fd);
        }
    }
    ::execve(plan->path, plan->argv, plan->envp);
    plan->error = errno;
    ::_exit(127);
}

/// The go-between: starts the program and ends at once, so that init adopts the program.
int startAndLeave(void* argument)
{
    auto* plan = static_cast<StartPlan*>(argument);
    // CLONE_VFORK: this returns once the program has run execve or failed.
    const pid_t started = ::clone(runProgram, plan->grandchildStackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
    if (started < 0) {
        plan->error = errno;
    } else {
        plan->pid = started;
    }
    return 0;
}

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
 * Two short-lived processes start the program: a go-between and the program itself, each made with clone(CLONE_VM
 * | CLONE_VFORK) on a stack of its own, as posix_spawn does (nothing of the caller is copied, so the cost does not
 * grow with the caller's size). The caller's thread waits until the go-between ends and reaps it at once; the
 * program's parent is then gone, init adopts it, and it never becomes the caller's zombie. Both processes call only
 * async-signal-safe functions before execve or _exit. The program gets its own session, default signal handling
 * and no descriptor but 0, 1 and 2: none of the caller's sockets, database handles or locks.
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
    argv.reserve(argBytes.size() + 1);
    for (QByteArray& a : argBytes) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Both stacks live on this thread's stack, which is idle while the two processes run on them.
    alignas(16) char goBetweenStack[kChildStackSize];
    alignas(16) char programStack[kChildStackSize];
    StartPlan plan;
    plan.path = pathBytes.constData();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.workingDir = workingDir.isEmpty() ? nullptr : dirBytes.constData();
    plan.grandchildStackTop = programStack + sizeof programStack;

    // No handler of ours may run in a process that borrows this thread's memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child =
        ::clone(startAndLeave, goBetweenStack + sizeof goBetweenStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        return cloneError == ENOMEM || cloneError == EAGAIN ? ErrOutOfMemory : ErrOther;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    if (plan.error != 0) {
        return codeOfExecError(plan.error);
    }
    if (plan.pid <= 0) {
        return ErrOther;
    }
    if (pid) {
        *pid = plan.pid;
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
