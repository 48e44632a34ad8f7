/*
 * Both kinds of lock draw from one ticket counter and sleep on one condition variable until their
 * number comes up and the current holders allow entry; admission, not release, advances the number
 * being served.
 */
#include "cache/bridge/FairSharedMutex.h"

namespace varnholt {

void FairSharedMutex::lock()
{
    std::unique_lock guard(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(guard, [&] { return ticket == m_now_serving && !m_writer && m_readers == 0; });
    m_writer = true;
    ++m_now_serving;
}

void FairSharedMutex::unlock()
{
    {
        std::lock_guard guard(m_mutex);
        m_writer = false;
    }
    // Wakes every sleeper to recheck: notify_one could pick a later ticket and leave the
    // admissible one asleep.
    m_turn.notify_all();
}

void FairSharedMutex::lock_shared()
{
    std::unique_lock guard(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(guard, [&] { return ticket == m_now_serving && !m_writer; });
    ++m_readers;
    ++m_now_serving;
    // Lets the readers queued right behind this one in as well.
    m_turn.notify_all();
}

void FairSharedMutex::unlock_shared()
{
    {
        std::lock_guard guard(m_mutex);
        --m_readers;
    }
    m_turn.notify_all();
}

std::uint64_t FairSharedMutex::waiting() const
{
    std::lock_guard guard(m_mutex);
    return m_next_ticket - m_now_serving;
}

} // namespace varnholt
