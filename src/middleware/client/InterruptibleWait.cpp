/*
 * Keeps a per-thread stack of waits: each constructor makes itself the thread's current wait and
 * remembers the outer one, and the destructor restores it. run() registers its event loop while
 * turning it; interrupt() walks from the innermost wait outwards to this one, marking each and
 * quitting its registered loops.
 */
#include "middleware/client/InterruptibleWait.h"

#include <QEventLoop>
#include <QTimer>

namespace
{
thread_local InterruptibleWait* t_current = nullptr;
} // namespace

InterruptibleWait::InterruptibleWait()
    : m_outer(t_current)
{
    t_current = this;
}

InterruptibleWait::~InterruptibleWait()
{
    Q_ASSERT(t_current == this);
    t_current = m_outer;
}

void InterruptibleWait::interrupt()
{
    // A wait created inside this one runs deeper in the stack: this one's loop cannot return before it does.
    for (InterruptibleWait* wait = t_current; wait; wait = wait->m_outer) {
        // Marking first makes each run() return false, and later run() calls on this wait fail at
        // once.
        wait->m_interrupted = true;
        for (const Running& running : std::as_const(wait->m_loops)) {
            // giveUp points at an empty function when none was passed, hence the check.
            if (*running.giveUp) {
                (*running.giveUp)();
            }
            running.loop->quit();
        }
        if (wait == this) {
            break;
        }
    }
}

bool InterruptibleWait::isInterrupted() const
{
    return m_interrupted;
}

InterruptibleWait* InterruptibleWait::current()
{
    return t_current;
}

bool InterruptibleWait::run(QEventLoop& loop, int timeoutMs, const std::function<void()>& giveUp)
{
    if (m_interrupted) {
        return false;
    }
    QTimer limit;
    if (timeoutMs >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(timeoutMs);
    }
    m_loops.append({&loop, &giveUp});
    loop.exec();
    m_loops.removeIf([&loop](const Running& running) { return running.loop == &loop; });
    return !m_interrupted;
}
