#pragma once

#include "host/platform/WindowShell.h"
#include "host/platform/windows/FrameTheme.h"
#include "host/platform/windows/Handles.h"

#include <windows.h>

#include <functional>
#include <utility>

namespace varnholt::platform {

// What the main window tells the web view inside it.
struct MainWindowEvents {
    // The client area changed size (a resize, or a new scale).
    std::function<void()> resized;
    std::function<void()> moved;
    // Minimized (false) or back (true).
    std::function<void(bool)> shown;
    // Focused or activated: the page should have the keyboard.
    std::function<void()> focused;
    // The desktop's light or dark setting changed (true: dark).
    std::function<void(bool)> color_scheme;
    // The window is about to go.
    std::function<void()> closing;
};

// The native main window: frame, title, icon and sizes from its
// configuration, following the scale of the monitor it is on. Closing it ends
// the thread's message loop.
class MainWindow {
public:
    // Creates the window visible and focused, its frame light or dark as the
    // user's setting says (through `set_theme`; a later change of the setting
    // is reported as `color_scheme`); throws WindowCreationError.
    MainWindow(const WindowConfig& config, const WindowIcon& icon, FrameThemeSetter set_theme = set_dark_frame);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return m_window.get(); }
    void set_events(MainWindowEvents events) { m_events = std::move(events); }
    // Draws the frame light or dark, at once when it is shown.
    void show_frame_theme(bool dark);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    DWORD style() const;

    WindowConfig m_config;
    FrameThemeSetter m_set_theme;
    MainWindowEvents m_events;
    IconOwner m_icon;
    // Let go of, not destroyed, once the window has gone by itself.
    WindowOwner m_window;
};

// An icon made from straight RGBA pixels; empty when it cannot be made.
IconOwner icon_from_rgba(const WindowIcon& icon);

} // namespace varnholt::platform
