#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace varnholt::platform {

// Whether the frame is drawn dark, from the current user's
// `AppsUseLightTheme` (0 means dark; absent, as on systems without the
// setting, means light).
bool frame_is_dark(std::optional<DWORD> apps_use_light_theme);

// The current user's `AppsUseLightTheme`, if set.
std::optional<DWORD> apps_use_light_theme();

// Puts the light or dark title bar on `window`. The window system's own in the
// program; a test records what reaches it where its compositor cannot show it.
using FrameThemeSetter = std::function<void(HWND window, bool dark)>;
void set_dark_frame(HWND window, bool dark);

// Draws the title bar of a shown `window` again, in its current theme:
// Windows 10 takes a new theme attribute only at the next change of the
// window's activation, so that is what it is told.
void repaint_frame(HWND window);

// Whether a WM_SETTINGCHANGE with `lparam` says the light or dark setting
// may have changed.
bool is_color_setting_change(LPARAM lparam);

} // namespace varnholt::platform
