#pragma once

#include "host/platform/WindowShell.h"

#include <windows.h>

namespace varnholt::platform {

// The native main window: frame, title, icon and sizes from its
// configuration, following the scale of the monitor it is on. Closing it ends
// the thread's message loop.
class MainWindow {
public:
    // Creates the window visible and focused; throws WindowCreationError.
    MainWindow(const WindowConfig& config, const WindowIcon& icon);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return m_window; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    DWORD style() const;

    WindowConfig m_config;
    HICON m_icon = nullptr;
    HWND m_window = nullptr;
};

// An icon made from straight RGBA pixels; the caller destroys it.
HICON icon_from_rgba(const WindowIcon& icon);

} // namespace varnholt::platform
