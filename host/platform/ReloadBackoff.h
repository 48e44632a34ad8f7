#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace varnholt::platform {

// When to load the console again after the web view's page process died:
// at once the first time; while it keeps dying within a minute of being
// brought back, after a pause that doubles from 1 s up to 60 s, so a page
// that crashes on load cannot keep the machine busy reloading it.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // The pause before the reload that answers a death at `now`.
    std::chrono::seconds pause_after_death(Clock::time_point now)
    {
        using namespace std::chrono_literals;
        // Measured from the reload, not from the last death: otherwise the
        // longest pause alone would make the next death look like a first one.
        const bool again = m_last_reload && now - *m_last_reload < 60s;
        m_pause = again ? std::clamp(m_pause * 2, std::chrono::seconds(1), std::chrono::seconds(60)) : 0s;
        m_last_reload = now + m_pause;
        return m_pause;
    }

private:
    std::optional<Clock::time_point> m_last_reload;
    std::chrono::seconds m_pause { 0 };
};

} // namespace varnholt::platform
