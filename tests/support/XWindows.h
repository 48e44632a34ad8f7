#pragma once

// Looks at the X server the way a window manager would: which top-level
// windows a process has mapped, their properties and their pixels. Include
// it after GoogleTest: X11's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varnholt::testing {

class XWindows {
public:
    XWindows()
        : m_display(XOpenDisplay(nullptr))
    {
        // Windows come and go while we look (GTK makes short-lived helper
        // windows); a query on a vanished one is just a miss, not the end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;
    Display* display() const { return m_display; }

    // The mapped top-level window titled "Varnholt" that `pid` owns, or 0.
    Window find_main_window(pid_t pid, std::chrono::milliseconds limit)
    {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            Window root_return, parent;
            Window* children = nullptr;
            unsigned count = 0;
            XQueryTree(m_display, DefaultRootWindow(m_display), &root_return, &parent, &children, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (owner(children[i]) == pid && title(children[i]) == "Varnholt"
                    && XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
            }
            if (children)
                XFree(children);
            if (found)
                return found;
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    std::string title(Window window)
    {
        char* name = nullptr;
        std::string text;
        if (XFetchName(m_display, window, &name) && name)
            text = name;
        if (name)
            XFree(name);
        return text;
    }

    // WM_CLASS: the instance name and the class name.
    std::pair<std::string, std::string> class_hint(Window window)
    {
        XClassHint hint {};
        std::pair<std::string, std::string> names;
        if (XGetClassHint(m_display, window, &hint)) {
            names = { hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "" };
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return names;
    }

    std::vector<unsigned long> cardinals(Window window, const char* property)
    {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1 << 16, False,
                XA_CARDINAL, &type, &format, &count, &remaining, &data)
                == Success
            && data && format == 32) {
            // Xlib hands 32-bit items out as longs, sign-extended.
            const auto* longs = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.push_back(longs[i] & 0xFFFFFFFFul);
        }
        if (data)
            XFree(data);
        return values;
    }

    pid_t owner(Window window)
    {
        const auto values = cardinals(window, "_NET_WM_PID");
        return values.empty() ? -1 : static_cast<pid_t>(values[0]);
    }

    // How many of the window's pixels have exactly the colour `rgb`.
    std::uint64_t count_pixels(Window window, std::uint32_t rgb)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return 0;
        XImage* image = XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        std::uint64_t count = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                if ((XGetPixel(image, x, y) & 0xFFFFFFul) == rgb)
                    ++count;
            }
        }
        XDestroyImage(image);
        return count;
    }

    // What the close button of a window manager sends.
    void request_close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

} // namespace varnholt::testing
