/*
 * Creates the program's native window, sizes it for its monitor and turns its messages into
 * callbacks for the web view. The window starts on the default procedure; the constructor then
 * stores the object in the window's user data and switches to `procedure`, which passes messages
 * on to `handle_message`. Callbacks not yet set are skipped, so messages that arrive before
 * `set_events` do no harm. The window can end in two ways, by being closed or with its object, and
 * `m_window` is emptied in both, so it is destroyed once.
 */
#include "host/platform/windows/MainWindow.h"

#include "host/platform/windows/DisplayScaling.h"
#include "host/platform/windows/Text.h"

#include <utility>

namespace varnholt::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"VarnholtMainWindow";

void register_window_class()
{
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof(window_class);
    // Messages sent during creation get default handling, as no object is attached to the window
    // yet.
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    // A class left registered by an earlier window of this process is used again.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw WindowCreationError("the main window's class cannot be registered: " + os_error_text(GetLastError()));
}

} // namespace

// Copies the pixels into a 32-bit bitmap and builds the icon from it. The screen's device context
// is needed only to create the bitmap.
IconOwner icon_from_rgba(const WindowIcon& icon)
{
    BITMAPV5HEADER header {};
    header.bV5Size = sizeof(header);
    header.bV5Width = icon.side;
    header.bV5Height = -icon.side; // rows top to bottom
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;

    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const BitmapOwner colour(
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!colour)
        return nullptr;
    // Icons take straight alpha, in blue-green-red-alpha order.
    auto* out = static_cast<std::uint8_t*>(bits);
    // Red and blue trade places: the bytes 10, 20, 30, 255 are stored as 30, 20, 10, 255. Trailing
    // bytes that make no whole pixel are left out.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out[i] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i];
        out[i + 3] = icon.rgba[i + 3];
    }
    // The icon copies both bitmaps.
    const BitmapOwner mask(CreateBitmap(icon.side, icon.side, 1, 1, nullptr));
    ICONINFO info { TRUE, 0, 0, mask.get(), colour.get() };
    return IconOwner(CreateIconIndirect(&info));
}

MainWindow::MainWindow(const WindowConfig& config, const WindowIcon& icon, FrameThemeSetter set_theme)
    : m_config(config)
    , m_set_theme(std::move(set_theme))
{
    register_window_class();
    m_icon = icon_from_rgba(icon);
    if (!m_icon)
        throw WindowCreationError("the window icon cannot be made: " + os_error_text(GetLastError()));

    // Made hidden at the system's position, then sized for the scale of the
    // monitor it landed on, then shown.
    const std::wstring title = widen(m_config.title);
    m_window.reset(CreateWindowExW(0, kWindowClass, title.c_str(), style(), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (!m_window)
        throw WindowCreationError("the main window cannot be created: " + os_error_text(GetLastError()));
    HWND window = handle();
    // The object goes in before the procedure that looks for it, so the first message to reach
    // `procedure` finds it.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::procedure));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));
    // Before it is first shown, so a dark frame never flashes light.
    show_frame_theme(frame_is_dark(apps_use_light_theme()));

    // The scale is known only now that the window exists on a monitor.
    const SIZE frame = frame_for_client(m_config.width, m_config.height, style(), 0, dpi_of(handle()));
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    if (m_config.centred) {
        MONITORINFO monitor {};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(handle(), MONITOR_DEFAULTTONEAREST), &monitor);
        // Centred in the work area, which leaves out the taskbar: a frame 1200 wide in an area
        // from 0 to 1920 starts at 360. The area's left edge counts too, as it is not zero on each
        // monitor.
        x = (monitor.rcWork.left + monitor.rcWork.right - frame.cx) / 2;
        y = (monitor.rcWork.top + monitor.rcWork.bottom - frame.cy) / 2;
    } else {
        // Keeps the system's position; the zeros in `x` and `y` are then ignored.
        flags |= SWP_NOMOVE;
    }
    SetWindowPos(handle(), nullptr, x, y, frame.cx, frame.cy, flags);
    ShowWindow(handle(), SW_SHOWNORMAL);
    SetForegroundWindow(handle());
    SetFocus(handle());
}

MainWindow::~MainWindow()
{
    // Its last messages find no object to call; the window goes before the
    // icon it shows.
    if (handle())
        SetWindowLongPtrW(handle(), GWLP_USERDATA, 0);
    // With the object detached, WM_DESTROY gets default handling, so destroying the window from
    // here posts no quit message. After a close by the user the owner is already empty and nothing
    // happens.
    m_window.reset();
}

void MainWindow::show_frame_theme(bool dark)
{
    m_set_theme(handle(), dark);
    // Changed while shown: the frame already drawn keeps the old theme.
    if (IsWindowVisible(handle()))
        repaint_frame(handle());
}

// Creation, first size and minimum size all use this one style, so the measured frame matches the
// real one.
DWORD MainWindow::style() const
{
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!m_config.resizable)
        style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return style;
}

// Finds the object through the window's user data. It is null once the destructor has detached it,
// and the system's default then answers.
LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The minimum is of the client area, at the window's current scale.
        const SIZE minimum = frame_for_client(m_config.min_width, m_config.min_height, style(), 0, dpi_of(handle()));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = POINT { minimum.cx, minimum.cy };
        return 0;
    }
    // The system suggests a rectangle for the new scale. Taking it resizes the window, and the
    // resulting WM_SIZE tells the web view.
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(handle(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        // Each size change that is not a minimize reports `shown(true)` and then `resized`; a
        // minimize reports only `shown(false)`.
        if (m_events.shown)
            m_events.shown(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED && m_events.resized)
            m_events.resized();
        return 0;
    case WM_MOVE:
        if (m_events.moved)
            m_events.moved();
        return 0;
    case WM_SETFOCUS:
        if (m_events.focused)
            m_events.focused();
        return 0;
    case WM_ACTIVATE: {
        // Switched back to (Alt+Tab, the taskbar), the system may restore
        // the focus it remembers without a WM_SETFOCUS here, and the
        // operator's keys would go nowhere: the page takes it on activation.
        const LRESULT result = DefWindowProcW(handle(), message, wparam, lparam);
        // The high word is nonzero while the window is minimized, when the page should not take
        // the focus. Default handling has run by now, so the page's claim comes last. One
        // activation may call `focused` twice, here and from WM_SETFOCUS.
        if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && m_events.focused)
            m_events.focused();
        return result;
    }
    case WM_SETTINGCHANGE:
        // Only reported here: the frame itself changes when `show_frame_theme` is called.
        if (is_color_setting_change(lparam) && m_events.color_scheme)
            m_events.color_scheme(frame_is_dark(apps_use_light_theme()));
        return DefWindowProcW(handle(), message, wparam, lparam);
    case WM_CLOSE:
        // Called while the window still exists. DestroyWindow then delivers WM_DESTROY and
        // WM_NCDESTROY before it returns, so `handle()` is null afterwards.
        if (m_events.closing)
            m_events.closing();
        DestroyWindow(handle());
        return 0;
    case WM_DESTROY:
        // The program's only window: closing it ends the event loop.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // The last message of a window that is already going: the owner lets go of the handle, or
        // it would destroy it a second time.
        return DefWindowProcW(m_window.release(), message, wparam, lparam);
    default:
        return DefWindowProcW(handle(), message, wparam, lparam);
    }
}

} // namespace varnholt::platform
