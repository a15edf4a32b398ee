/*
 * Carries sends between threads of one process. A sender enqueues a PendingCall on the target
 * thread's ThreadContext, which wakes that thread through its eventfd. The owner thread, waiting
 * in waitServing, drains the queue and delivers each call to its ServedWindow. It then marks the
 * call Done and wakes the sender's context. waitServing also polls descriptors that each window
 * supplies, and the Registry maps handles to window objects and contexts under one mutex.
 */
#include "platform/messages/MessageThread.h"

#include <QHash>
#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace WinMsg::Detail
{

ThreadContext::ThreadContext()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ThreadContext::~ThreadContext() = default;

std::shared_ptr<ThreadContext> ThreadContext::current()
{
    // One context per thread; any shared_ptr still held by a PendingCall or a Registry entry keeps
    // it alive after its thread ends.
    thread_local std::shared_ptr<ThreadContext> context = std::make_shared<ThreadContext>();
    return context;
}

void ThreadContext::wake()
{
    const quint64 one = 1;
    // Adds 1 to the eventfd counter; one pending wake is enough, since the reader resets the
    // counter however high it is.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd.get(), &one, sizeof(one));
}

void ThreadContext::enqueue(std::shared_ptr<PendingCall> call)
{
    {
        QMutexLocker lock(&m_mutex);
        m_calls.push_back(std::move(call));
    }
    // The call is queued before the wake, so the woken thread finds it when it drains.
    wake();
}

void ThreadContext::finish(PendingCall& call, LRESULT result)
{
    {
        // State and result are set under the call's own mutex before the sender is woken, so the
        // sender's done() check sees Done.
        QMutexLocker lock(&call.mutex);
        call.result = result;
        call.state = PendingCall::State::Done;
    }
    if (call.sender) {
        call.sender->wake();
    }
}

void ThreadContext::drainCalls()
{
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            QMutexLocker lock(&m_mutex);
            if (m_calls.empty()) {
                return;
            }
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        {
            QMutexLocker lock(&call->mutex);
            // Switching to Running under the call's mutex means no other thread sees the call as
            // Queued once delivery has started.
            if (call->state != PendingCall::State::Queued) {
                continue; // given up by its sender
            }
            call->state = PendingCall::State::Running;
        }
        finish(*call, deliverHere(*call));
    }
}

LRESULT ThreadContext::deliverHere(const PendingCall& call)
{
    const auto it = std::find_if(
        m_windows.begin(), m_windows.end(), [&call](ServedWindow* w) { return w->servedHandle() == call.target; });
    // A target that is not among this thread's windows answers 0, as a destroyed window does.
    return it == m_windows.end() ? 0 : (*it)->deliverCall(call);
}

void ThreadContext::failCallsFor(HWND hwnd)
{
    std::vector<std::shared_ptr<PendingCall>> failed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            // Matching calls are moved out under the queue lock but finished after it is released,
            // because finish() takes each call's mutex and wakes its sender.
            if ((*it)->target == hwnd) {
                failed.push_back(std::move(*it));
                it = m_calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& call : failed) {
        finish(*call, 0);
    }
}

void ThreadContext::addWindow(ServedWindow* window)
{
    m_windows.push_back(window);
}

void ThreadContext::removeWindow(ServedWindow* window)
{
    std::erase(m_windows, window);
}

bool ThreadContext::waitServing(
    const std::function<bool()>& done, const QDeadlineTimer& deadline, const std::function<PollItem()>& extra)
{
    std::vector<PollItem> items;
    std::vector<pollfd> fds;
    for (;;) {
        quint64 count = 0;
        // Resetting the counter before draining means a wake that arrives during the drain leaves
        // the eventfd readable, so the next poll returns at once.
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd.get(), &count, sizeof(count));
        drainCalls();
        if (done()) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        items.clear();
        items.push_back(PollItem {m_wakeFd.get(), POLLIN, {}});
        if (extra) {
            PollItem item = extra();
            if (item.fd >= 0) {
                items.push_back(std::move(item));
            }
        }
        for (ServedWindow* window : m_windows) {
            window->collectPollItems(items);
        }
        fds.clear();
        for (const PollItem& item : items) {
            fds.push_back(pollfd {item.fd, item.events, 0});
        }
        // A forever deadline polls with no timeout; otherwise the remaining milliseconds, clamped
        // to the int range, so 3,500,000,000 ms becomes INT_MAX.
        const int timeout = deadline.isForever() ? -1 : int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
        const int rc = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        // EINTR simply repeats the loop; any other poll error ends the wait as not done.
        if (rc < 0 && errno != EINTR) {
            return false;
        }
        // One ready item at a time: its handler may create or destroy windows, so the list is built afresh.
        for (size_t i = 1; rc > 0 && i < fds.size(); ++i) {
            // Index 0 is the wake descriptor, already handled by the read at the top of the loop,
            // so the scan starts at 1.
            if (fds[i].revents != 0) {
                items[i].onReady(fds[i].revents);
                break;
            }
        }
    }
}

namespace Registry
{

namespace
{

struct Entry {
    QObject* object = nullptr;
    std::shared_ptr<ThreadContext> context;
};

struct Table {
    QMutex mutex;
    QHash<HWND, Entry> windows;
};

Table& table()
{
    static Table instance;
    return instance;
}

} // namespace

bool reserve(HWND hwnd, QObject* object, std::shared_ptr<ThreadContext> context)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    // Handle 0 is never registered, and a handle that is already held is refused rather than
    // overwritten.
    if (hwnd == 0 || t.windows.contains(hwnd)) {
        return false;
    }
    t.windows.insert(hwnd, Entry {object, std::move(context)});
    return true;
}

void release(HWND hwnd)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    t.windows.remove(hwnd);
}

bool contains(HWND hwnd)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    return t.windows.contains(hwnd);
}

bool withWindow(HWND hwnd, const std::function<void(QObject*, const std::shared_ptr<ThreadContext>&)>& action)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    const auto it = t.windows.constFind(hwnd);
    if (it == t.windows.constEnd()) {
        return false;
    }
    // The action runs with the table mutex held; QMutex is not recursive, so an action that called
    // back into Registry would deadlock.
    action(it->object, it->context);
    return true;
}

} // namespace Registry

} // namespace WinMsg::Detail
