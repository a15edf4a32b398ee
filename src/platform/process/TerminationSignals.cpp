/*
 * Routes the listed signals through a socket pair: the signal handler only writes one byte, and a
 * QSocketNotifier on the other end runs the stored callback from the event loop. The pair is
 * file-scope state shared by handler and instance.
 */
#include "platform/process/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int s_fds[2] = {-1, -1}; // [0] written by the handler, [1] read on the main thread

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_fds[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(const QList<int>& signalNumbers, std::function<void()> onSignal, QObject* parent)
    : QObject(parent)
    , m_signals(signalNumbers)
    , m_onSignal(std::move(onSignal))
{
    // On failure m_notifier stays null, so isValid() is false and no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_fds) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Draining every queued byte makes several signals before one wake-up give a single
        // callback.
        while (::read(s_fds[1], buffer, sizeof buffer) > 0) { }
        if (m_onSignal) {
            m_onSignal();
        }
    });
    struct sigaction action = {};
    action.sa_handler = ::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : std::as_const(m_signals)) {
        ::sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    // Handlers return to default before the sockets close, so no late signal writes to a closed
    // descriptor.
    for (const int number : std::as_const(m_signals)) {
        ::signal(number, SIG_DFL);
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : s_fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}
