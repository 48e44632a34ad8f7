#pragma once

#include "host/content/ContentRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {
class Dispatcher;
}

namespace varnholt::platform {

// The main window as configured at build time. Sizes are of the client area
// (the web view) in logical pixels; the window system scales them.
struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool centred = false;
    // The first address the web view loads.
    std::string url;
};

// Square straight-RGBA pixels, rows top to bottom.
struct WindowIcon {
    int side = 0;
    std::span<const std::uint8_t> rgba;
};

// Answers one request of the web view for the content origin.
using ContentHandler = std::function<ContentResponse(std::string_view address)>;

// Everything the shell needs to open the main window.
struct MainWindowSetup {
    WindowConfig config;
    WindowIcon icon;
    // The same picture at more sizes, for a desktop that picks the one its
    // scale needs; may be empty.
    std::vector<WindowIcon> icon_sizes;
    ContentHandler content;
    // Where the web view keeps its persistent profile (created if missing).
    std::filesystem::path profile_dir;
    // Receives the page's command calls; nullptr leaves the page without a
    // command bridge.
    Dispatcher* commands = nullptr;
};

// The platform could not start its event loop (no display, for instance).
class ShellStartError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The main window or its web view could not be created.
class WindowCreationError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The platform's window system: event loop, the one main window with its web
// view, the content origin and the command transport. Every method but
// post_to_ui runs on the main thread.
class WindowShell {
public:
    virtual ~WindowShell() = default;

    // Runs `task` on the main thread, soon; callable from any thread. Tasks
    // posted before run() wait for the loop.
    virtual void post_to_ui(std::function<void()> task) = 0;

    // Runs the event loop; once it is ready, opens the main window from
    // `setup`, which must outlive the call. Returns when the window has been
    // closed. Throws WindowCreationError when the window cannot be made.
    virtual void run(const MainWindowSetup& setup) = 0;
};

// The shell of this platform, connected to its window system. Throws
// ShellStartError when that is impossible.
std::unique_ptr<WindowShell> create_window_shell();

} // namespace varnholt::platform
