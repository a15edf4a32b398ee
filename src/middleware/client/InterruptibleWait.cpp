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
        wait->m_interrupted = true;
        for (QEventLoop* loop : std::as_const(wait->m_loops)) {
            loop->quit();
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

bool InterruptibleWait::run(QEventLoop& loop, int timeoutMs)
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
    m_loops.append(&loop);
    loop.exec();
    m_loops.removeOne(&loop);
    return !m_interrupted;
}
