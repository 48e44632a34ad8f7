#pragma once

#include "host/dispatch/PageCalls.h"
#include "host/platform/ReloadBackoff.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::platform {

// A key as the operator pressed it, in terms every platform maps its own to.
struct KeyChord {
    // A letter or digit as its upper-case ASCII character, the space bar as
    // ' ', and the other keys that matter here by the names in `keys`.
    char32_t key = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

namespace keys {
// F1 to F24 are kFunction + 1 to + 24.
inline constexpr char32_t kFunction = 0xF000;
inline constexpr char32_t kLeft = 0xF101;
inline constexpr char32_t kRight = 0xF102;
inline constexpr char32_t kHome = 0xF103;
// The dedicated keys of multimedia keyboards.
inline constexpr char32_t kBrowserBack = 0xF111;
inline constexpr char32_t kBrowserForward = 0xF112;
inline constexpr char32_t kBrowserRefresh = 0xF113;
inline constexpr char32_t kBrowserStop = 0xF114;
inline constexpr char32_t kBrowserSearch = 0xF115;
inline constexpr char32_t kBrowserFavorites = 0xF116;
inline constexpr char32_t kBrowserHome = 0xF117;
inline constexpr char32_t kDelete = 0xF120;
constexpr char32_t function_key(int n)
{
    return kFunction + static_cast<char32_t>(n);
}
} // namespace keys

// What a key does in the console, the same on every platform.
enum class KeyAction {
    // The page receives it: typing, moving, editing, the clipboard.
    to_page,
    // A browser's command (reload, print, find, history, developer tools,
    // saving, new windows): a console has none of them, and the page does
    // not see the key either.
    ignored,
    // The window system's own keys, which an engine with the focus may keep
    // from the window.
    close_window,
    window_menu,
};
KeyAction key_action(KeyChord chord);

// The commands of the page's context menu, as the engines name them.
enum class MenuCommand { cut, copy, paste, select_all, other };
// What an operator uses on text and fields; nothing that navigates, saves,
// prints or inspects.
constexpr bool offered_in_context_menu(MenuCommand command)
{
    return command != MenuCommand::other;
}

// The web view holding the console, as every platform's backend shares it:
// the platform reports what its engine and window system do through the
// protected report_* calls, and the policies here answer through the hooks
// it implements. Everything runs on the UI thread.
class ConsoleView {
public:
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    // Reports that the page stopped answering, when this many come in a row
    // (the engine repeats them every few seconds while it lasts), end it.
    static constexpr int kFrozenReports = 3;
    // How often a platform whose engine says only once that the page froze
    // reports it again while it lasts.
    static constexpr std::chrono::seconds kFrozenReportPeriod { 5 };

protected:
    // `calls` carries the page's calls; without one, the page has no bridge
    // and asks for new windows in vain.
    explicit ConsoleView(std::optional<PageCalls> calls);
    virtual ~ConsoleView();

    // The calls of this view's pages, for the platform's transports.
    const std::optional<PageCalls>& page_calls() const { return m_calls; }

    // The page's process ended without being asked to: it is loaded again
    // under the reload policy, after the pause returned.
    std::chrono::seconds report_page_died();
    // The page is not answering (its process is busy or hung), and again
    // every few seconds while that lasts; after kFrozenReports in a row its
    // process is ended and the console comes back as after a death.
    void report_page_unresponsive();
    void report_page_responsive();
    // The page, or one of its frames, asks for a new window on `target`.
    // One that the operator's own click or key made opens in the system's
    // handler under the page's grant, as an intercepted link does; any other
    // opens nothing. Nothing is ever opened inside the program.
    void report_new_window_request(std::string_view target, PageCalls::Page frame, bool user_gesture);
    // The desktop's light or dark preference is known or changed.
    void report_color_scheme(bool dark);
    // A key pressed while the page has the focus; true when it has been
    // dealt with and must not reach the page.
    bool report_key(KeyChord chord);

    // Loads the console's entry page again.
    virtual void reload_page() = 0;
    // Ends a page that stopped answering; its engine may report the death.
    virtual void end_frozen_page() = 0;
    // Runs `task` on the UI thread after `delay`, unless the view has gone.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual void set_frame_dark(bool dark) = 0;
    virtual void close_window() = 0;
    virtual void show_window_menu() = 0;

private:
    std::optional<PageCalls> m_calls;
    ReloadBackoff m_reload_backoff;
    int m_frozen_reports = 0;
    unsigned long long m_deaths = 0;
    // Cleared when the view goes, so that a pending reload does nothing.
    std::shared_ptr<ConsoleView*> m_alive;
};

} // namespace varnholt::platform
