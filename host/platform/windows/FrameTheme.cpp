/*
 * Reads the user's light or dark setting from the registry at each call, keeping no copy, and puts
 * the chosen theme on a window's frame.
 */
#include "host/platform/windows/FrameTheme.h"

#include <dwmapi.h>

#include <string_view>

namespace varnholt::platform {

namespace {

// Windows 10 20H1 and later; older systems answer an error and keep the
// light frame.
constexpr DWORD kUseImmersiveDarkMode = 20;

} // namespace

bool frame_is_dark(std::optional<DWORD> apps_use_light_theme)
{
    // An empty optional never equals a value, so an absent setting gives false, just as 1 does.
    return apps_use_light_theme == DWORD { 0 };
}

std::optional<DWORD> apps_use_light_theme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A value stored with a type other than DWORD fails here too, and counts as absent.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void set_dark_frame(HWND window, bool dark)
{
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &value, sizeof(value));
}

void repaint_frame(HWND window)
{
    const BOOL active = GetActiveWindow() == window ? TRUE : FALSE;
    // The opposite state goes first so that there is a change to draw; the second message restores
    // the true one.
    SendMessageW(window, WM_NCACTIVATE, !active, 0);
    SendMessageW(window, WM_NCACTIVATE, active, 0);
}

bool is_color_setting_change(LPARAM lparam)
{
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    return area && std::wstring_view(area) == L"ImmersiveColorSet";
}

} // namespace varnholt::platform
