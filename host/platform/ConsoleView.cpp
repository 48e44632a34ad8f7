#include "host/platform/ConsoleView.h"

#include <algorithm>
#include <array>

namespace varnholt::platform {

namespace {

struct Chord {
    char32_t key;
    bool ctrl;
    bool alt;
    bool shift;
};

// A browser's commands on its keys, as the engines bind them. Shift or not
// is the same command for most, so both are listed where a browser has both.
constexpr std::array kBrowserCommands {
    // Reload, plain and bypassing the cache.
    Chord { keys::function_key(5), false, false, false },
    Chord { keys::function_key(5), true, false, false },
    Chord { keys::function_key(5), false, false, true },
    Chord { 'R', true, false, false },
    Chord { 'R', true, false, true },
    // Print.
    Chord { 'P', true, false, false },
    Chord { 'P', true, false, true },
    // Find on the page, and its next and previous match.
    Chord { 'F', true, false, false },
    Chord { 'G', true, false, false },
    Chord { 'G', true, false, true },
    Chord { keys::function_key(3), false, false, false },
    Chord { keys::function_key(3), false, false, true },
    // Caret browsing.
    Chord { keys::function_key(7), false, false, false },
    // History: back, forward, home page.
    Chord { keys::kLeft, false, true, false },
    Chord { keys::kRight, false, true, false },
    Chord { keys::kHome, false, true, false },
    // Developer tools and the page's source.
    Chord { keys::function_key(12), false, false, false },
    Chord { 'I', true, false, true },
    Chord { 'J', true, false, true },
    Chord { 'C', true, false, true },
    Chord { 'U', true, false, false },
    // Save, open, new window or tab, history, downloads, bookmarks, clearing data.
    Chord { 'S', true, false, false },
    Chord { 'O', true, false, false },
    Chord { 'N', true, false, false },
    Chord { 'N', true, false, true },
    Chord { 'T', true, false, false },
    Chord { 'H', true, false, false },
    Chord { 'J', true, false, false },
    Chord { 'D', true, false, false },
    Chord { keys::kDelete, true, false, true },
};

constexpr std::array kBrowserKeys { keys::kBrowserBack, keys::kBrowserForward, keys::kBrowserRefresh,
    keys::kBrowserStop, keys::kBrowserSearch, keys::kBrowserFavorites, keys::kBrowserHome };

} // namespace

KeyAction key_action(KeyChord chord)
{
    if (chord.alt && !chord.ctrl && !chord.shift) {
        if (chord.key == keys::function_key(4))
            return KeyAction::close_window;
        if (chord.key == ' ')
            return KeyAction::window_menu;
    }
    if (std::ranges::find(kBrowserKeys, chord.key) != kBrowserKeys.end())
        return KeyAction::ignored;
    const bool browser_command = std::ranges::any_of(kBrowserCommands, [&](const Chord& c) {
        return c.key == chord.key && c.ctrl == chord.ctrl && c.alt == chord.alt && c.shift == chord.shift;
    });
    return browser_command ? KeyAction::ignored : KeyAction::to_page;
}

ConsoleView::ConsoleView(std::optional<PageCalls> calls)
    : m_calls(std::move(calls))
    , m_alive(std::make_shared<ConsoleView*>(this))
{
}

ConsoleView::~ConsoleView() = default;

std::chrono::seconds ConsoleView::report_page_died()
{
    m_frozen_reports = 0;
    const auto pause = m_reload_backoff.pause_after_death(ReloadBackoff::Clock::now());
    // One reload answers the latest death; an earlier one still waiting is void.
    const auto death = ++m_deaths;
    std::weak_ptr<ConsoleView*> alive = m_alive;
    run_after(pause, [alive, death] {
        if (const auto self = alive.lock(); self && (*self)->m_deaths == death)
            (*self)->reload_page();
    });
    return pause;
}

void ConsoleView::report_page_unresponsive()
{
    if (++m_frozen_reports < kFrozenReports)
        return;
    end_frozen_page();
    report_page_died();
}

void ConsoleView::report_page_responsive()
{
    m_frozen_reports = 0;
}

void ConsoleView::report_new_window_request(std::string_view target, PageCalls::Page frame, bool user_gesture)
{
    // A page's script alone may not send the operator's browser anywhere.
    if (user_gesture && m_calls)
        m_calls->open_in_browser(target, frame);
}

void ConsoleView::report_color_scheme(bool dark)
{
    set_frame_dark(dark);
}

bool ConsoleView::report_key(KeyChord chord)
{
    switch (key_action(chord)) {
    case KeyAction::to_page:
        return false;
    case KeyAction::ignored:
        return true;
    case KeyAction::close_window:
        close_window();
        return true;
    case KeyAction::window_menu:
        show_window_menu();
        return true;
    }
    return false;
}

} // namespace varnholt::platform
