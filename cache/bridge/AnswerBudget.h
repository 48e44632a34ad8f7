#pragma once

#include <atomic>
#include <cstddef>

namespace varnholt {

// The bytes of `select` answers held at once, across every call of the
// module: each answer is held whole, as it is held (JsonFootprint) and with
// the text it is written to, until it has been sent; calls run side by side,
// so one answer's bound alone leaves the host's memory unbounded.
class AnswerBudget {
public:
    explicit AnswerBudget(std::size_t limit)
        : m_limit(limit)
    {
    }
    AnswerBudget(const AnswerBudget&) = delete;
    AnswerBudget& operator=(const AnswerBudget&) = delete;

    std::size_t limit() const { return m_limit; }

    // One answer's part of the budget, given back when it goes.
    class Share {
    public:
        explicit Share(AnswerBudget& budget)
            : m_budget(budget)
        {
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { m_budget.m_used.fetch_sub(m_bytes, std::memory_order_relaxed); }

        // Takes `bytes` more; false, taking nothing, when the budget has no room.
        bool grow(std::size_t bytes);
        std::size_t limit() const { return m_budget.m_limit; }

    private:
        AnswerBudget& m_budget;
        std::size_t m_bytes = 0;
    };

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_used = 0;
};

} // namespace varnholt
