#pragma once

#include "platform/messages/MessageWire.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QObject;

// Per-thread state of the message layer and the process-wide window registry.
namespace WinMsg::Detail
{

class ThreadContext;

/// A message sent from one thread to a window of another thread of this process.
struct PendingCall {
    enum class State {
        Queued,
        Running,
        Done,
        Cancelled,
    };

    HWND target = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool isCopyData = false;
    HWND from = 0;
    QByteArray data;
    std::shared_ptr<ThreadContext> sender; // woken when the call is done

    QMutex mutex; // guards state and result
    State state = State::Queued;
    LRESULT result = 0;
};

/// Something the waiting thread watches: a descriptor, the events wanted and what to do when they come.
struct PollItem {
    int fd = -1;
    short events = 0;
    std::function<void(short revents)> onReady;
};

/// A window as its owner thread serves it.
class ServedWindow
{
public:
    virtual ~ServedWindow() = default;
    virtual HWND servedHandle() const = 0;
    /// Adds the descriptors to watch while the owner thread waits in a blocking send.
    virtual void collectPollItems(std::vector<PollItem>& items) = 0;
    /// Handles an in-process sent message on the owner thread.
    virtual LRESULT deliverCall(const PendingCall& call) = 0;
};

/// The message state of one thread: its queue of in-process sent messages, a wake-up descriptor and its windows.
class ThreadContext
{
public:
    ThreadContext();
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    /// @return the calling thread's context, created on first use.
    static std::shared_ptr<ThreadContext> current();

    /// Wakes the thread if it waits in waitServing. Any thread.
    void wake();
    /// Queues a call for one of this thread's windows and wakes the thread. Any thread.
    void enqueue(std::shared_ptr<PendingCall> call);
    /// Handles the queued calls. Owner thread only.
    void drainCalls();
    /// Hands @p call to this thread's window at once. Owner thread only. @return 0 when the window is gone.
    LRESULT deliverHere(const PendingCall& call);
    /// Answers 0 to every queued call for @p hwnd. Any thread.
    void failCallsFor(HWND hwnd);

    // Owner thread only.
    void addWindow(ServedWindow* window);
    void removeWindow(ServedWindow* window);

    /// Waits until @p done answers true or @p deadline expires, serving meanwhile the messages sent to this
    /// thread's windows. @p extra, when its fd is valid, is watched too; its events are read before each wait.
    /// @return true when @p done answered true.
    bool waitServing(
        const std::function<bool()>& done, const QDeadlineTimer& deadline, const std::function<PollItem()>& extra = {});

private:
    static void finish(PendingCall& call, LRESULT result);

    UniqueFd m_wakeFd; // eventfd
    QMutex m_mutex; // guards m_calls
    std::deque<std::shared_ptr<PendingCall>> m_calls;
    std::vector<ServedWindow*> m_windows; // owner thread only
};

/// The windows of this process: handle -> the window object and its thread's context.
namespace Registry
{

/// Reserves @p hwnd for @p object. @return false when the handle is taken in this process.
bool reserve(HWND hwnd, QObject* object, std::shared_ptr<ThreadContext> context);
void release(HWND hwnd);
bool contains(HWND hwnd);

/// Runs @p action with the window's object and context while the registry is locked (the window cannot go away
/// meanwhile). @return false when @p hwnd is not a window of this process.
bool withWindow(HWND hwnd, const std::function<void(QObject*, const std::shared_ptr<ThreadContext>&)>& action);

} // namespace Registry

} // namespace WinMsg::Detail
