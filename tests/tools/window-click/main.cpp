// window-click PID X Y: a primary-button click at (X, Y) of the main window
// that process PID has mapped, in the window's own pixels, sent through the X
// server as a mouse would send it. Exits 0 once the X server has taken the
// click, 1 when the window cannot be found, 2 on bad arguments.
#include "tests/support/XWindows.h"

#include <X11/extensions/XTest.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <string_view>

namespace {

bool read_number(std::string_view text, long& value)
{
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

} // namespace

int main(int argc, char** argv)
{
    long pid = 0, x = 0, y = 0;
    if (argc != 4 || !read_number(argv[1], pid) || !read_number(argv[2], x) || !read_number(argv[3], y)) {
        std::cerr << "usage: window-click PID X Y\n";
        return 2;
    }
    varnholt::testing::XWindows windows;
    Display* display = windows.display();
    if (!display) {
        std::cerr << "window-click: no X display\n";
        return 1;
    }
    const Window window = windows.find_main_window(static_cast<pid_t>(pid), std::chrono::seconds(10));
    if (!window) {
        std::cerr << "window-click: process " << pid << " shows no main window\n";
        return 1;
    }
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(x), static_cast<int>(y),
        &root_x, &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
}
