#pragma once

#include <QList>
#include <functional>

class QEventLoop;

/// Lets a window wait for the middleware server without freezing. While one lives on a thread, the calls that
/// thread makes through TUserConnection (log-in, requests, transfers) wait with the thread's events turning, so
/// the window keeps painting and its close button and keys answer. interrupt(), typically from the window's
/// close, ends the waits under way at once and fails the calls made afterwards at once (code 0250112): a
/// request's late answer is dropped, even one that came while the window closed, and a transfer is abandoned (a
/// download leaves its target as it was; the server drops an unfinished upload, but one whose end it was already
/// sent may still be stored).
///
/// Objects deleted later (deleteLater) stay until the call returns. Create and destroy on one thread, the
/// innermost first; the innermost one governs the thread's calls. Without one, requests and log-ins block the
/// thread and transfers turn its events, as TUserConnection describes.
class InterruptibleWait
{
public:
    InterruptibleWait();
    ~InterruptibleWait();
    InterruptibleWait(const InterruptibleWait&) = delete;
    InterruptibleWait& operator=(const InterruptibleWait&) = delete;

    /// Ends the waits under way (this one's and those of the waits created inside it) and fails later calls.
    /// Call on the wait's own thread.
    void interrupt();
    bool isInterrupted() const;

    /// @return the innermost wait of the calling thread, nullptr when there is none.
    static InterruptibleWait* current();

    /// Runs @p loop until it is quit (by whoever finishes the awaited work), @p timeoutMs have passed (negative:
    /// no limit) or the wait is interrupted.
    /// @param giveUp called by interrupt() itself, before the loop returns: the loop ends only when the thread's
    ///        events turn again, and the awaited work, running elsewhere, must not finish meanwhile (optional)
    /// @return false when interrupted (then also without running the loop)
    bool run(QEventLoop& loop, int timeoutMs, const std::function<void()>& giveUp = {});

private:
    struct Running {
        QEventLoop* loop;
        const std::function<void()>* giveUp;
    };

    InterruptibleWait* m_outer;
    bool m_interrupted = false;
    QList<Running> m_loops; ///< the loops run() turns now, innermost last
};
