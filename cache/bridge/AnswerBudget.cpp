/*
 * Charges an answer's bytes to the shared total, or refuses them.
 */
#include "cache/bridge/AnswerBudget.h"

namespace varnholt {

bool AnswerBudget::Share::grow(std::size_t bytes)
{
    // Adding before checking keeps two concurrent calls from both taking the last room.
    const std::size_t before = m_budget.m_used.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes > m_budget.m_limit) {
        m_budget.m_used.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    m_bytes += bytes;
    return true;
}

} // namespace varnholt
