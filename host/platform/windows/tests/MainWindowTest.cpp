/*
 * Tests the native main window on a real desktop: its opening size and style, its minimum size,
 * its icon, and how its frame follows the user's light or dark setting. Each window test makes its
 * own window from the fixture's configuration, pumps or sends messages on the test's thread, and
 * reads the result back through Win32 calls. Expected sizes are logical ones multiplied by the
 * display's scale, so the same tests hold at any scale the environment announces.
 */
#include "host/platform/windows/MainWindow.h"
#include "host/app/MainWindowConfig.h"
#include "host/app/WindowIcon.h"
#include "host/platform/windows/DisplayScaling.h"
#include "host/platform/windows/FrameTheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace varnholt {
namespace {

// The scale the test's registry set-up gave the display (see CMakeLists.txt).
UINT expected_dpi()
{
    // Unset means an unscaled display, 96 dots per inch.
    const char* dpi = std::getenv("VARNHOLT_EXPECT_DPI");
    return dpi ? static_cast<UINT>(std::atoi(dpi)) : USER_DEFAULT_SCREEN_DPI;
}

// Turns a logical length into pixels, rounded to the nearest. At 144 dpi a width of 1200 becomes
// 1200 * 144 / 96 = 1800 and a height of 780 becomes 1170.
int scaled(int logical, UINT dpi)
{
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE client_size(HWND window)
{
    RECT client {};
    GetClientRect(window, &client);
    return SIZE { client.right, client.bottom };
}

// Handles what is waiting and returns at once when the queue is empty, so a test never blocks
// here.
void pump_messages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

class MainWindowTest : public ::testing::Test {
protected:
    // Scaling awareness is a setting of the whole process and must be in place before the first
    // window is made; otherwise the sizes read back could be virtualized ones.
    static void SetUpTestSuite() { platform::make_process_scaling_aware(); }

    platform::WindowConfig config = main_window_config();
    platform::WindowIcon icon { kWindowIconSide, default_window_icon_rgba() };
};

TEST_F(MainWindowTest, OpensVisibleFocusedAndTitledWithALogicalClientSize)
{
    platform::MainWindow window(config, icon);
    pump_messages();
    const UINT dpi = platform::dpi_of(window.handle());
    // The size checks below multiply by this value, so a display with another scale than announced
    // stops the test here rather than failing them confusingly.
    ASSERT_EQ(dpi, expected_dpi());

    const SIZE client = client_size(window.handle());
    EXPECT_EQ(client.cx, scaled(1200, dpi));
    EXPECT_EQ(client.cy, scaled(780, dpi));

    wchar_t title[64] {};
    GetWindowTextW(window.handle(), title, 64);
    EXPECT_STREQ(title, L"Varnholt");
    EXPECT_TRUE(IsWindowVisible(window.handle()));
    EXPECT_FALSE(IsZoomed(window.handle()));
    EXPECT_EQ(GetForegroundWindow(), window.handle());
    const LONG_PTR style = GetWindowLongPtrW(window.handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(GetWindowLongPtrW(window.handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThanTheMinimumClientSize)
{
    platform::MainWindow window(config, icon);
    const UINT dpi = platform::dpi_of(window.handle());
    // Asks for an outer size far below the minimum; the window must answer with the minimum client
    // area, its frame added on top.
    SetWindowPos(window.handle(), nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    pump_messages();
    SIZE client = client_size(window.handle());
    EXPECT_EQ(client.cx, scaled(980, dpi));
    EXPECT_EQ(client.cy, scaled(720, dpi));

    // Larger stays possible: there is no maximum.
    SetWindowPos(window.handle(), nullptr, 0, 0, scaled(1500, dpi), scaled(1000, dpi), SWP_NOMOVE | SWP_NOZORDER);
    // SetWindowPos takes the outer size, so the client area comes out smaller than 1500 by 1000 by
    // the width of the frame. The checks therefore only ask for more than the opening size.
    pump_messages();
    client = client_size(window.handle());
    EXPECT_GT(client.cx, scaled(1200, dpi));
    EXPECT_GT(client.cy, scaled(780, dpi));
}

TEST_F(MainWindowTest, ShowsTheDefaultIconsPixels)
{
    platform::MainWindow window(config, icon);
    auto shown = reinterpret_cast<HICON>(SendMessageW(window.handle(), WM_GETICON, ICON_BIG, 0));
    ASSERT_TRUE(shown);
    ICONINFO info {};
    ASSERT_TRUE(GetIconInfo(shown, &info));
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = kWindowIconSide;
    // A negative height asks for the rows from the top down, the order in which they are compared
    // with the source pixels.
    format.bmiHeader.biHeight = -kWindowIconSide;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(kWindowIconBytes);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, kWindowIconSide, bgra.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetIconInfo hands out copies of both bitmaps that the caller must delete. This comes before
    // the next assertion, which would leave the function; the icon itself stays the window's.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    ASSERT_EQ(rows, kWindowIconSide);

    const auto rgba = default_window_icon_rgba();
    int differing = 0;
    // Four bytes a pixel: the bitmap has blue first and the source red first, so bytes 0 and 2 are
    // compared crosswise while green and alpha keep their places. Counting the pixels gives one
    // failure instead of thousands.
    for (std::size_t i = 0; i < kWindowIconBytes; i += 4) {
        if (bgra[i] != rgba[i + 2] || bgra[i + 1] != rgba[i + 1] || bgra[i + 2] != rgba[i]
            || bgra[i + 3] != rgba[i + 3])
            ++differing;
    }
    EXPECT_EQ(differing, 0);
}

TEST(FrameTheme, IsDarkOnlyWhenTheUserTurnedAppsDark)
{
    // The value says whether apps are light: 0 is dark, 1 is light, and a missing value counts as
    // light.
    EXPECT_TRUE(platform::frame_is_dark(DWORD { 0 }));
    EXPECT_FALSE(platform::frame_is_dark(DWORD { 1 }));
    EXPECT_FALSE(platform::frame_is_dark(std::nullopt));
}

// The caption activations each window was sent, in order.
std::vector<std::pair<HWND, bool>> g_caption_activations;

// A hook procedure gets no context argument, so its record is a global. It sees messages sent to
// windows of the hooked thread before their procedures do, and passes every call on.
LRESULT CALLBACK record_caption_activation(int code, WPARAM wparam, LPARAM lparam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && sent->message == WM_NCACTIVATE)
        g_caption_activations.emplace_back(sent->hwnd, sent->wParam != FALSE);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Wine's window manager draws no dark title bar, so what reaches the window
// system is recorded instead, and the repaint that Windows 10 needs as the
// activation messages that bring it about.
TEST_F(MainWindowTest, FrameFollowsTheUsersLightOrDarkSetting)
{
    constexpr wchar_t personalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const auto set_light = [&](DWORD light) {
        RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light));
    };
    std::vector<std::pair<HWND, bool>> applied;
    // Set before the window is made, because the constructor applies the theme once by itself.
    set_light(0);
    platform::MainWindow window(config, icon, [&](HWND target, bool dark) { applied.emplace_back(target, dark); });
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], std::pair(window.handle(), true));
    // As the shell has it: the change goes through the console's view, which
    // asks the window for the frame.
    std::vector<bool> reported;
    platform::MainWindowEvents events;
    events.color_scheme = [&](bool dark) {
        reported.push_back(dark);
        window.show_frame_theme(dark);
    };
    window.set_events(std::move(events));

    // The stored setting is already light when the unrelated message arrives, so an unchanged
    // count shows that the window goes by the name in the message, not just by the stored value.
    set_light(1);
    // Other settings leave the frame alone.
    SendMessageW(window.handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    EXPECT_EQ(applied.size(), 1u);
    // Read before the change, since the repaint turns the caption's state over and back: an active
    // window is sent false, then true.
    const bool active = GetActiveWindow() == window.handle();
    g_caption_activations.clear();
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, record_caption_activation, nullptr, GetCurrentThreadId());
    SendMessageW(window.handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(reported, std::vector { false });
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1], std::pair(window.handle(), false));
    // The shown caption is drawn again, and left as active as it was.
    const std::vector<std::pair<HWND, bool>> repainted { { window.handle(), !active }, { window.handle(), active } };
    EXPECT_EQ(g_caption_activations, repainted);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
}

} // namespace
} // namespace varnholt
