#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <mutex>

/// Bytes of large replies that all sessions of a server may hold at once (built or waiting to be sent).
///
/// Thread-safe: sessions reserve and release from their own threads. A reservation that does not fit waits
/// until others release enough, for a limited time; one reservation larger than the whole budget never fits.
class ReplyBudget
{
public:
    explicit ReplyBudget(qint64 totalBytes);

    /// Reserves @p bytes, waiting up to @p waitMs for others to release.
    /// @return false when they did not become free in time (nothing is then reserved).
    bool acquire(qint64 bytes, int waitMs);
    /// Gives back @p bytes reserved before.
    void release(qint64 bytes);
    qint64 total() const;
    /// @return the bytes reserved now.
    qint64 inUse() const;

    /// Bytes reserved by one holder; given back when it goes. Movable, not copyable.
    class Reservation
    {
    public:
        Reservation() = default;
        explicit Reservation(ReplyBudget* budget);
        ~Reservation();
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        /// Grows the reservation to @p bytes (no-op when it already holds that much or has no budget).
        /// @return false when the budget could not give the difference within @p waitMs.
        bool growTo(qint64 bytes, int waitMs);
        /// Gives everything back.
        void reset();
        qint64 bytes() const
        {
            return m_bytes;
        }

    private:
        ReplyBudget* m_budget = nullptr;
        qint64 m_bytes = 0;
    };

private:
    const qint64 m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_used = 0; // guarded by m_mutex
};
