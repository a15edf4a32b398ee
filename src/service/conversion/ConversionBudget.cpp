#include "service/conversion/ConversionBudget.h"

#include <QDeadlineTimer>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace
{

// Freed memory of finished requests is handed back once this much has been charged since the last time.
constexpr qint64 kTrimAfterBytes = qint64(64) << 20;

} // namespace

ConversionBudget::Charge::Charge(ConversionBudget& budget)
    : m_budget(budget)
{
}

ConversionBudget::Charge::~Charge()
{
    m_budget.give(m_bytes);
}

bool ConversionBudget::Charge::grow(qint64 totalBytes, QString* error)
{
    if (totalBytes <= m_bytes) {
        return true;
    }
    const qint64 step = ((totalBytes - m_bytes + StepBytes - 1) / StepBytes) * StepBytes;
    if (!m_budget.take(step, error)) {
        return false;
    }
    m_bytes += step;
    return true;
}

ConversionBudget::ConversionBudget(qint64 limitBytes, int waitMs)
    : m_limit(limitBytes)
    , m_waitMs(waitMs)
{
}

ConversionBudget& ConversionBudget::instance()
{
    // Never destroyed: a worker may give back its share while the program ends.
    static ConversionBudget* const budget = new ConversionBudget;
    return *budget;
}

void ConversionBudget::returnLargeBlocksAtOnce()
{
    // glibc raises its mmap threshold after a large block is freed and then keeps later large blocks in the
    // heaps of the threads, which it seldom returns; a fixed threshold keeps each of them mapped on its own.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

std::shared_ptr<ConversionBudget::Charge> ConversionBudget::open()
{
    return std::make_shared<Charge>(*this);
}

qint64 ConversionBudget::limitBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_limit;
}

qint64 ConversionBudget::chargedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_charged;
}

void ConversionBudget::setLimit(qint64 limitBytes, int waitMs)
{
    QMutexLocker lock(&m_mutex);
    m_limit = limitBytes;
    m_waitMs = waitMs;
    m_released.wakeAll();
}

bool ConversionBudget::take(qint64 bytes, QString* error)
{
    QMutexLocker lock(&m_mutex);
    if (bytes > m_limit) {
        if (error) {
            *error = u"数据集所需内存超过%1 MB的上限"_s.arg(m_limit >> 20);
        }
        return false;
    }
    const QDeadlineTimer deadline(m_waitMs);
    while (m_charged + bytes > m_limit) {
        if (!m_released.wait(&m_mutex, deadline)) {
            if (m_charged + bytes <= m_limit) {
                break;
            }
            if (error) {
                *error = u"同时转换的数据集超过%1 MB的内存上限"_s.arg(m_limit >> 20);
            }
            return false;
        }
    }
    m_charged += bytes;
    m_chargedSinceTrim += bytes;
    return true;
}

void ConversionBudget::give(qint64 bytes)
{
    if (bytes == 0) {
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_charged -= bytes;
    m_released.wakeAll();
    if (m_charged == 0 && m_chargedSinceTrim >= kTrimAfterBytes) {
        m_chargedSinceTrim = 0;
        lock.unlock();
        malloc_trim(0);
    }
}
