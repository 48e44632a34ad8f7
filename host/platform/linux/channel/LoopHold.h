#pragma once

#include "host/platform/linux/GlibPtr.h"

#include <glib.h>
#include <sched.h>

#include <chrono>
#include <optional>

namespace varnholt::platform {

// A call of the page may hold the web process's main thread while it waits
// for its answer, which usually comes back within tens of microseconds:
// waking the main loop for it, with everything else the loop runs in
// between, costs more than the host's work. This keeps such holds short and
// gives the loop back at least once a frame, so a chain of calls never
// stops the page drawing or taking input.
class LoopHold {
public:
    // How long one call waits before leaving its answer to the loop.
    static constexpr std::chrono::microseconds kAnswerWait { 1000 };
    // How long calls may hold the loop in a row: about a frame.
    static constexpr std::chrono::microseconds kHeldAtMost { 16000 };
    // For how much of its wait a call keeps looking rather than sleep: most
    // answers come within it, and a thread put to sleep takes longer to wake.
    static constexpr std::chrono::microseconds kLook { 150 };

    LoopHold()
        : m_look(more_than_one_cpu() ? kLook : std::chrono::microseconds::zero())
    {
    }
    LoopHold(const LoopHold&) = delete;
    LoopHold& operator=(const LoopHold&) = delete;

    // Runs `wait(limit, look)` unless the loop has been held for long enough
    // since it last ran, or another call's wait is under way (an answer's
    // handler may call again).
    template<typename Wait>
    void wait_if_allowed(Wait&& wait)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!m_since) {
            m_since = now;
            // The loop's next turn runs this before anything else.
            const auto turn = SourcePtr::adopt(g_idle_source_new());
            g_source_set_priority(turn.get(), G_PRIORITY_HIGH);
            g_source_set_callback(turn.get(), released, this, nullptr);
            g_source_attach(turn.get(), g_main_context_get_thread_default());
        }
        if (m_waiting || now - *m_since >= kHeldAtMost)
            return;
        m_waiting = true;
        wait(kAnswerWait, m_look);
        m_waiting = false;
    }

private:
    static gboolean released(gpointer self)
    {
        static_cast<LoopHold*>(self)->m_since.reset();
        return G_SOURCE_REMOVE;
    }

    // Looking only helps while the host can run beside this thread.
    static bool more_than_one_cpu()
    {
        cpu_set_t usable;
        return sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 1;
    }

    const std::chrono::microseconds m_look;
    // When the loop was first held since its last turn.
    std::optional<std::chrono::steady_clock::time_point> m_since;
    bool m_waiting = false;
};

} // namespace varnholt::platform
