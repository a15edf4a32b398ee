#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <memory>

/// Memory that the data sets made by the conversions of requests may take together, so that a few large
/// requests at once cannot exhaust the machine. A conversion charges what its data set has grown to; when
/// that would pass the limit it waits for other requests to give memory back, and fails when none does in
/// time. A charge lasts as long as the data set that it accounts for.
///
/// Thread-safe. The service uses instance(); tests may make budgets of their own.
class ConversionBudget
{
public:
    static constexpr qint64 DefaultLimitBytes = qint64(1) << 30;
    static constexpr int DefaultWaitMs = 30000;
    /// Charges grow in steps of this size, so that a conversion takes the lock rarely.
    static constexpr qint64 StepBytes = qint64(8) << 20;

    /// One conversion's share of the budget; given back when the last reference to it goes.
    class Charge
    {
    public:
        explicit Charge(ConversionBudget& budget);
        ~Charge();
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;

        /// Raises the share to at least @p totalBytes, waiting for room when the budget is spent.
        /// @param error set to the reason when it fails
        /// @return false when the share would pass the whole limit, or no room came within the wait
        bool grow(qint64 totalBytes, QString* error);
        qint64 bytes() const
        {
            return m_bytes;
        }

    private:
        ConversionBudget& m_budget;
        qint64 m_bytes = 0;
    };

    explicit ConversionBudget(qint64 limitBytes = DefaultLimitBytes, int waitMs = DefaultWaitMs);

    /// The budget of the service.
    static ConversionBudget& instance();
    /// Makes the allocator give large blocks back to the system as soon as they are freed, so that the
    /// memory of a large request is returned when it ends. Call once at the start, before any request.
    static void returnLargeBlocksAtOnce();

    /// @return a new, empty share of this budget.
    std::shared_ptr<Charge> open();

    qint64 limitBytes() const;
    /// @return the bytes charged by all live shares.
    qint64 chargedBytes() const;
    void setLimit(qint64 limitBytes, int waitMs);

private:
    bool take(qint64 bytes, QString* error);
    void give(qint64 bytes);

    mutable QMutex m_mutex;
    QWaitCondition m_released;
    qint64 m_limit; ///< guarded by m_mutex
    int m_waitMs; ///< guarded by m_mutex
    qint64 m_charged = 0; ///< guarded by m_mutex
    qint64 m_chargedSinceTrim = 0; ///< guarded by m_mutex
};
