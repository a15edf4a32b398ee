/*
 * Counts reserved reply bytes against a fixed total under one mutex: acquire waits on a condition
 * variable that release signals, and Reservation pairs the two so its bytes go back on reset,
 * move-assignment or destruction.
 */
#include "middleware/server/ReplyBudget.h"

#include <chrono>

ReplyBudget::ReplyBudget(qint64 totalBytes)
    : m_total(totalBytes)
{
}

bool ReplyBudget::acquire(qint64 bytes, int waitMs)
{
    if (bytes <= 0) {
        return true;
    }
    // Refused at once without waiting, since no amount of releasing can make it fit.
    if (bytes > m_total) {
        return false;
    }
    std::unique_lock lock(m_mutex);
    // The predicate is checked before any wait, so a fitting request returns at once; a negative
    // waitMs becomes 0, leaving only that check.
    const bool fits =
        m_freed.wait_for(lock, std::chrono::milliseconds(qMax(0, waitMs)), [&] { return m_used + bytes <= m_total; });
    if (!fits) {
        return false;
    }
    m_used += bytes;
    return true;
}

void ReplyBudget::release(qint64 bytes)
{
    if (bytes <= 0) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_used = qMax<qint64>(0, m_used - bytes);
    }
    // Every waiter rechecks, since one release may let several smaller requests fit.
    m_freed.notify_all();
}

qint64 ReplyBudget::total() const
{
    return m_total;
}

qint64 ReplyBudget::inUse() const
{
    const std::lock_guard lock(m_mutex);
    return m_used;
}

ReplyBudget::Reservation::Reservation(ReplyBudget* budget)
    : m_budget(budget)
{
}

ReplyBudget::Reservation::~Reservation()
{
    reset();
}

ReplyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(other.m_budget)
    , m_bytes(other.m_bytes)
{
    other.m_bytes = 0;
}

ReplyBudget::Reservation& ReplyBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        reset();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_bytes = 0;
    }
    return *this;
}

bool ReplyBudget::Reservation::growTo(qint64 bytes, int waitMs)
{
    if (!m_budget || bytes <= m_bytes) {
        return true;
    }
    // Only the difference is taken: holding 100, growTo(250) acquires 150.
    if (!m_budget->acquire(bytes - m_bytes, waitMs)) {
        return false;
    }
    m_bytes = bytes;
    return true;
}

void ReplyBudget::Reservation::reset()
{
    if (m_budget && m_bytes > 0) {
        m_budget->release(m_bytes);
    }
    m_bytes = 0;
}
