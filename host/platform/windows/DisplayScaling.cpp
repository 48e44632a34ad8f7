/*
 * Chooses at run time the newest scaling calls the system has, and falls back to older ones. The
 * functions keep no state of their own. What `dpi_of` returns for a window is the `dpi` that
 * `frame_for_client` takes.
 */
#include "host/platform/windows/DisplayScaling.h"

#include <shellscalingapi.h>

namespace varnholt::platform {

namespace {

// Newer calls are looked up at run time: a system that lacks them still runs
// the program, with the next older call.
template<typename Function>
Function lookup(const wchar_t* module, const char* name)
{
    // The library is not freed here, so the returned pointer stays usable. A missing library or
    // function gives null, which each caller tests.
    HMODULE library = GetModuleHandleW(module);
    if (!library)
        library = LoadLibraryW(module);
    if (!library)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetProcessAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
using GetWindowDpi = UINT(WINAPI*)(HWND);
using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

} // namespace

void make_process_scaling_aware()
{
    if (auto set_context = lookup<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        // The call can exist and still refuse version 2, so the first version is tried next.
        if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
            set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        return;
    }
    if (auto set_awareness = lookup<SetProcessAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
        set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);
        return;
    }
    SetProcessDPIAware();
}

UINT dpi_of(HWND window)
{
    if (auto window_dpi = lookup<GetWindowDpi>(L"user32.dll", "GetDpiForWindow"))
        return window_dpi(window);
    // This fallback reads the whole screen's value, the same for each window.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

SIZE frame_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi)
{
    // At 144 dpi, 800 x 600 becomes 1200 x 900 before the frame is added.
    RECT rect { 0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
        MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI) };
    if (auto adjust = lookup<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi"))
        adjust(&rect, style, FALSE, ex_style, dpi);
    else
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    // Adjusting moves left and top below zero, so the size is the difference of the edges.
    return SIZE { rect.right - rect.left, rect.bottom - rect.top };
}

} // namespace varnholt::platform
