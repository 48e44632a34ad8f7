#include "host/platform/ReloadBackoff.h"

#include <algorithm>

namespace varnholt::platform {

using namespace std::chrono_literals;

std::chrono::seconds ReloadBackoff::pause_after_death(Clock::time_point now)
{
    // Measured from the reload, not from the last death: otherwise the
    // longest pause alone would make the next death look like a first one.
    const bool again = m_last_reload && now - *m_last_reload < 60s;
    m_pause = again ? std::clamp(m_pause * 2, std::chrono::seconds(1), std::chrono::seconds(60)) : 0s;
    m_last_reload = now + m_pause;
    return m_pause;
}

} // namespace varnholt::platform
