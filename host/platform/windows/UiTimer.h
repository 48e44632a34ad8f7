#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <utility>

namespace varnholt::platform {

// A one-shot timer of the UI thread's loop that runs a task, on a timer of
// `window` named by this object's address; stopped when it goes. A zero
// delay still runs on a later turn of the loop, never inside the caller.
class UiTimer {
public:
    explicit UiTimer(HWND window)
        : m_window(window)
    {
    }
    ~UiTimer() { cancel(); }
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;

    // Replaces a task still waiting. Without a timer the task never runs,
    // which leaves the page waiting rather than spinning.
    void start(std::chrono::milliseconds delay, std::function<void()> task)
    {
        m_task = std::move(task);
        SetTimer(m_window, id(), static_cast<UINT>(delay.count()), &UiTimer::fire);
    }
    void cancel()
    {
        KillTimer(m_window, id());
        m_task = nullptr;
    }

private:
    UINT_PTR id() const { return reinterpret_cast<UINT_PTR>(this); }

    static void CALLBACK fire(HWND window, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(window, id);
        auto* self = reinterpret_cast<UiTimer*>(id);
        if (auto task = std::exchange(self->m_task, nullptr))
            task();
    }

    HWND m_window;
    std::function<void()> m_task;
};

} // namespace varnholt::platform
