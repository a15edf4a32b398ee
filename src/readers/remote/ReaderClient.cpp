#include "readers/remote/ReaderClient.h"

#include "platform/core/AppPaths.h"
#include "platform/core/TestSeams.h"
#include "readers/remote/ReaderOps.h"
#include "readers/remote/ReaderPipe.h"

#include <QFile>
#include <QRandomGenerator>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

QString dllName(const QString& stem)
{
    return stem + u".dll"_s;
}

QString signalName(int sig)
{
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? u"SIG"_s + QString::fromLatin1(abbrev) : QString::number(sig);
}

QString startErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return u"找不到程序文件"_s;
    case EACCES:
    case EPERM:
        return u"没有执行权限"_s;
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// A descriptor for process @p pid that becomes readable once it has ended (glibc 2.36 declares no C++ names
// for the wrappers). @return -1 on failure, with errno set.
int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void killByPidFd(int pidFd)
{
    ::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
}

// Waits until @p fd is readable, at most @p timeoutMs (-1: for ever). @return true when it is.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

} // namespace

ReaderClient& ReaderClient::lane(Lane lane)
{
    static QMutex mutex;
    static std::array<std::unique_ptr<ReaderClient>, 3> clients; // guarded by mutex
    const QMutexLocker lock(&mutex);
    auto& client = clients.at(static_cast<size_t>(lane));
    if (!client) {
        client = std::make_unique<ReaderClient>(
            AppPaths::programFile(QString::fromLatin1(ProgramName)), AppPaths::programDir());
    }
    return *client;
}

int ReaderClient::callTimeoutMs()
{
    return TestSeams::readerTimeoutMs().value_or(CallTimeoutMs);
}

ReaderClient::ReaderClient(const QString& program, const QString& libraryFolder)
    : m_program(program)
    , m_libraryFolder(libraryFolder)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC))
{
    m_thread = std::thread([this] { run(); });
}

ReaderClient::~ReaderClient()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
        // A call that hangs ends now: the client's thread sees its module die.
        if (m_pidFd >= 0) {
            killByPidFd(m_pidFd);
        }
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
}

qint64 ReaderClient::processId() const
{
    return m_pid.load();
}

void ReaderClient::post(std::function<void()> job)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_jobs.push_back(std::move(job));
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

ReaderResult ReaderClient::call(const ReaderCall& call)
{
    if (std::this_thread::get_id() == m_thread.get_id()) {
        return callModule(call);
    }
    std::promise<ReaderResult> result;
    post([&] {
        try {
            result.set_value(callModule(call));
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    return result.get_future().get();
}

// The client's thread: runs the jobs in their order; between them, reaps a module that dies at once and ends
// one that writes out of turn.
void ReaderClient::run()
{
    for (;;) {
        std::function<void()> job;
        {
            const QMutexLocker lock(&m_mutex);
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            } else if (m_stopping) {
                break;
            }
        }
        if (job) {
            try {
                job();
            } catch (...) {
                // Only an exhausted resource gets here; the thread serves on.
            }
            continue;
        }
        pollfd p[3] = {{m_wakeFd, POLLIN, 0}, {m_pidFd, POLLIN, 0}, {m_fd, POLLIN | POLLRDHUP, 0}};
        if (::poll(p, m_fd >= 0 ? 3 : 1, -1) <= 0) {
            continue;
        }
        if (p[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_fd >= 0 && (p[1].revents & POLLIN)) {
            endModule(false);
        } else if (m_fd >= 0 && p[2].revents) {
            // Bytes while no call runs answer nothing, and a pipe closed by the module serves no call.
            endModule(true);
        }
    }
    if (m_fd >= 0) {
        endModule(false);
    }
}

/**
 * The module gets its end of the socket pair as descriptor 3, /dev/null as standard input, output and errors
 * and no other descriptor; its own process group (a Ctrl-C in Korvane's terminal is Korvane's to handle, and
 * what a library starts can be ended with it) and default signal handling. It stays Korvane's child, so
 * that its status is read and it is reaped.
 */
bool ReaderClient::startModule(QString* error)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = startErrorText(errno);
        return false;
    }
    const QByteArray program = QFile::encodeName(m_program);
    QByteArray folder = QFile::encodeName(m_libraryFolder);
    char* argv[] = {const_cast<char*>(program.constData()), folder.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The pipe goes to its place first: the socket may itself have one of the standard numbers.
    int setup = posix_spawn_file_actions_adddup2(&actions, fds[1], ReaderPipe::ModuleFd);
    if (setup == 0) {
        setup = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (setup == 0) {
        setup = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (setup == 0) {
        setup = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (setup == 0) {
        setup = posix_spawn_file_actions_addclosefrom_np(&actions, ReaderPipe::ModuleFd + 1);
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (setup == 0) {
        setup = posix_spawnattr_setflags(
            &attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    }
    if (setup == 0) {
        setup = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (setup == 0) {
        setup = posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    if (setup == 0) {
        setup = posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    if (setup == 0) {
        setup = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (setup != 0) {
        ::close(fds[0]);
        *error = startErrorText(setup);
        return false;
    }
    // Nobody else reaps Korvane's children by number, so the process is still there to be watched.
    const int pidFd = openPidFd(pid);
    if (pidFd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        ::close(fds[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        *error = startErrorText(openError);
        return false;
    }
    {
        const QMutexLocker lock(&m_mutex);
        m_pidFd = pidFd;
    }
    m_fd = fds[0];
    m_pid.store(pid);
    // Numbers differ from one module to the next, so that no frame of an earlier call fits by chance.
    m_lastId = QRandomGenerator::global()->generate();
    return true;
}

int ReaderClient::endModule(bool kill)
{
    const auto pid = static_cast<pid_t>(m_pid.load());
    if (kill) {
        ::kill(-pid, SIGKILL);
    }
    ::close(m_fd);
    m_fd = -1;
    // Without its pipe the module ends at once; one that does not (a library that closed the pipe itself
    // and went on) is killed after a while.
    if (!waitReadable(m_pidFd, 2000)) {
        ::kill(-pid, SIGKILL);
        waitReadable(m_pidFd, -1);
    }
    // Whatever a library started in the group goes too. The ended module still holds the group's number, so
    // that number cannot have been given to anybody else yet.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    {
        const QMutexLocker lock(&m_mutex);
        ::close(m_pidFd);
        m_pidFd = -1;
    }
    m_pid.store(0);
    return status;
}

bool ReaderClient::moduleEnded() const
{
    return waitReadable(m_pidFd, 0);
}

ReaderResult ReaderClient::callModule(const ReaderCall& call)
{
    {
        const QMutexLocker lock(&m_mutex);
        if (m_stopping) {
            return ReaderResult::failure(u"读卡模块%1已停止"_s.arg(QString::fromLatin1(ProgramName)));
        }
    }
    // A module that ended between calls (killed from outside) never saw this call: start another.
    if (m_fd >= 0 && moduleEnded()) {
        endModule(false);
    }
    if (m_fd < 0) {
        QString error;
        if (!startModule(&error)) {
            return ReaderResult::failure(u"无法启动读卡模块%1：%2"_s.arg(QString::fromLatin1(ProgramName), error));
        }
    }

    const int timeoutMs = callTimeoutMs();
    const QDeadlineTimer deadline(timeoutMs);
    ReaderCall numbered = call;
    numbered.id = ++m_lastId;
    QString library = ReaderOps::library(call);
    if (ReaderPipe::writeFrame(m_fd, ReaderPipe::Call, numbered.encode())) {
        for (;;) {
            char kind = 0;
            QByteArray payload;
            const ReaderPipe::ReadStatus status = ReaderPipe::readFrame(m_fd, kind, payload, deadline, m_pidFd);
            if (status == ReaderPipe::ReadStatus::TimedOut) {
                endModule(true);
                return ReaderResult::failure(u"读卡器没有响应：调用%1超过%2秒未返回，读卡模块已结束"_s.arg(
                    dllName(library), QString::number((timeoutMs + 999) / 1000)));
            }
            if (status == ReaderPipe::ReadStatus::Closed) {
                break;
            }
            ReaderResult result;
            if (status == ReaderPipe::ReadStatus::Ok) {
                if (kind == ReaderPipe::Note && ReaderCall::decodeNote(payload, numbered.id, library)) {
                    continue;
                }
                if (kind == ReaderPipe::Result && ReaderResult::decode(payload, numbered.id, result)) {
                    return result;
                }
            }
            // Bytes that are no answer to this call: whatever wrote them, the module cannot be trusted.
            endModule(true);
            return ReaderResult::failure(
                u"读卡模块在调用%1时返回了无法识别的数据，读卡模块已结束"_s.arg(dllName(library)));
        }
    }

    // The module stopped during the call: it is ended and reaped.
    const int status = endModule(false);
    if (WIFSIGNALED(status)) {
        return ReaderResult::failure(
            u"读卡模块在调用%1时意外停止（信号%2）"_s.arg(dllName(library), signalName(WTERMSIG(status))));
    }
    if (WIFEXITED(status)) {
        return ReaderResult::failure(
            u"读卡模块在调用%1时意外退出（退出码%2）"_s.arg(dllName(library), QString::number(WEXITSTATUS(status))));
    }
    return ReaderResult::failure(u"读卡模块在调用%1时意外停止"_s.arg(dllName(library)));
}
