#include "readers/remote/ReaderClient.h"

#include "platform/core/AppPaths.h"
#include "platform/core/TestSeams.h"
#include "readers/remote/ReaderOps.h"
#include "readers/remote/ReaderPipe.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

std::atomic<QThreadPool*> s_pool {nullptr};
thread_local bool t_released = false; // this worker has been handed back to its pool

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

} // namespace

ReaderClient::Waiting::Waiting()
{
    QThreadPool* pool = s_pool.load();
    if (!t_released && pool && pool->contains(QThread::currentThread())) {
        m_pool = pool;
        m_pool->releaseThread();
        t_released = true;
    }
}

ReaderClient::Waiting::~Waiting()
{
    if (m_pool) {
        m_pool->reserveThread();
        t_released = false;
    }
}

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

void ReaderClient::setWorkerPool(QThreadPool* pool)
{
    s_pool.store(pool);
}

void ReaderClient::clearWorkerPool(QThreadPool* pool)
{
    s_pool.compare_exchange_strong(pool, nullptr);
}

ReaderClient::ReaderClient(const QString& program, const QString& libraryFolder)
    : m_program(program)
    , m_libraryFolder(libraryFolder)
{
}

ReaderClient::~ReaderClient()
{
    const QMutexLocker lock(&m_mutex);
    if (m_fd >= 0) {
        stopModule(false);
    }
}

qint64 ReaderClient::processId() const
{
    return m_pid.load();
}

/**
 * The module gets its end of the socket pair as standard input, /dev/null as output and errors and no other
 * descriptor; its own process group (a Ctrl-C in Korvane's terminal is Korvane's to handle) and default
 * signal handling. It stays Korvane's child, so that its end is seen and its status read (and it is reaped).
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
    int setup = posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    if (setup == 0) {
        setup = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (setup == 0) {
        setup = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (setup == 0) {
        setup = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
    m_fd = fds[0];
    m_pid.store(pid);
    return true;
}

int ReaderClient::stopModule(bool kill)
{
    const auto pid = static_cast<pid_t>(m_pid.load());
    if (kill) {
        ::kill(pid, SIGKILL);
    }
    ::close(m_fd);
    m_fd = -1;
    // Without its pipe the module ends at once; one that does not (a library that closed the pipe itself
    // and went on) is killed after a while.
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (waited >= 2000) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            break;
        }
        if (done == 0) {
            ::usleep(10000);
        }
    }
    m_pid.store(0);
    return status;
}

bool ReaderClient::moduleGone() const
{
    pollfd p {m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

ReaderResult ReaderClient::call(const ReaderCall& call)
{
    const Waiting waiting;
    const QMutexLocker lock(&m_mutex);

    // A module that ended between calls (killed from outside) never saw this call: start another.
    if (m_fd >= 0 && moduleGone()) {
        stopModule(false);
    }
    if (m_fd < 0) {
        QString error;
        if (!startModule(&error)) {
            return ReaderResult::failure(u"无法启动读卡模块%1：%2"_s.arg(QString::fromLatin1(ProgramName), error));
        }
    }

    const int timeoutMs = callTimeoutMs();
    const QDeadlineTimer deadline(timeoutMs);
    QString library = ReaderOps::library(call);
    if (ReaderPipe::writeFrame(m_fd, ReaderPipe::Call, call.encode())) {
        for (;;) {
            char kind = 0;
            QByteArray payload;
            const ReaderPipe::ReadStatus status = ReaderPipe::readFrame(m_fd, kind, payload, deadline);
            if (status == ReaderPipe::ReadStatus::TimedOut) {
                stopModule(true);
                return ReaderResult::failure(u"读卡器没有响应：调用%1超过%2秒未返回，读卡模块已结束"_s.arg(
                    dllName(library), QString::number((timeoutMs + 999) / 1000)));
            }
            if (status != ReaderPipe::ReadStatus::Ok) {
                break;
            }
            if (kind == ReaderPipe::Note) {
                library = QString::fromUtf8(payload);
                continue;
            }
            ReaderResult result;
            if (kind == ReaderPipe::Result && ReaderResult::decode(payload, result)) {
                return result;
            }
            break;
        }
    }

    // The module stopped during the call (or garbled its answer): it is ended and reaped.
    const int status = stopModule(false);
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
