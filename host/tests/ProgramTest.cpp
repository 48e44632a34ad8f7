// The real executable, started as a user starts it. The window cases need a
// display (run under xvfb-run); the failure cases take it away.
// GoogleTest before X11, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

// X11's headers define macros (None, Bool) that clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A fresh folder for the program's per-user XDG folders.
using TempHome = varnholt::testing::TempDir;

// A started program with its standard error captured.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& unset, const TempHome& home)
    {
        std::vector<std::string> env;
        for (char** item = environ; *item; ++item) {
            const std::string entry = *item;
            const auto name = entry.substr(0, entry.find('='));
            if (std::find(unset.begin(), unset.end(), name) == unset.end() && !name.starts_with("XDG_"))
                env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());

        std::vector<std::string> argv { VARNHOLT_PROGRAM };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& text : texts)
                out.push_back(text.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv_ptrs = pointers(argv);
        auto env_ptrs = pointers(env);

        int pipe_fds[2];
        EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        EXPECT_EQ(posix_spawn(&m_pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        m_stderr = pipe_fds[0];
    }

    ~Program()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_stderr);
    }

    pid_t pid() const { return m_pid; }

    // The exit status, or nothing if the program is still running at `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

    // All it wrote to standard error; call after it has exited.
    std::string error_output()
    {
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = read(m_stderr, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::optional<int> m_status;
};

TEST(ProgramTest, WithoutADisplayStartUpFailsWith101)
{
    struct Case {
        std::vector<std::string> unset;
        std::string display;
        std::string message;
    };
    const std::vector<Case> cases {
        { { "DISPLAY", "WAYLAND_DISPLAY" }, "", "error while running Varnholt: cannot open a display: none is set\n" },
        { { "DISPLAY", "WAYLAND_DISPLAY" }, ":4242", "error while running Varnholt: cannot open the display :4242\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        TempHome home;
        std::optional<std::string> saved;
        if (const char* display = getenv("DISPLAY"))
            saved = display;
        if (!c.display.empty())
            setenv("DISPLAY", c.display.c_str(), 1);
        auto unset = c.unset;
        if (!c.display.empty())
            unset = { "WAYLAND_DISPLAY" };
        Program program({}, unset, home);
        if (saved)
            setenv("DISPLAY", saved->c_str(), 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(program.wait_exit(30s), 101);
        EXPECT_EQ(program.error_output(), c.message);
        // Nothing was made on disk by a start that failed.
        EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << "profile created";
    }
}

TEST(ProgramTest, WithoutItsProfileFolderTheWindowFailsWith101)
{
    TempHome home;
    // The local data directory's parent is a file, so no folder can be made.
    std::filesystem::create_directories(home.path());
    {
        std::ofstream blocker(home.path() / "data");
    }
    Program program({}, {}, home);
    EXPECT_EQ(program.wait_exit(60s), 101);
    const auto message = program.error_output();
    EXPECT_TRUE(message.starts_with("Failed to setup app: cannot create the web view profile folder "
        + (home.path() / "data" / "com.varnholt.desktop").string() + ": "))
        << message;
}

// Looks at the X server the way a window manager would.
class XClient {
public:
    XClient()
        : m_display(XOpenDisplay(nullptr))
    {
        // Windows come and go while we look (GTK makes short-lived helper
        // windows); a query on a vanished one is just a miss, not the end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    // The top-level window titled "Varnholt" that `pid` owns.
    Window find_main_window(pid_t pid, std::chrono::milliseconds limit)
    {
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

TEST(ProgramTest, EachStartOpensItsOwnWindowAndClosingItEndsTheProcess)
{
    XClient x;
    ASSERT_NE(x.display(), nullptr) << "needs a display: run under xvfb-run";
    TempHome home;
    // Arguments make no difference.
    Program first({ "--help", "https://example.invalid/" }, {}, home);
    Program second({}, {}, home);

    const Window first_window = x.find_main_window(first.pid(), 60s);
    const Window second_window = x.find_main_window(second.pid(), 60s);
    ASSERT_NE(first_window, 0u);
    ASSERT_NE(second_window, 0u);
    EXPECT_NE(first_window, second_window);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x.display(), first_window, &attributes));
    EXPECT_EQ(attributes.width, 1200);
    EXPECT_EQ(attributes.height, 780);
    XSizeHints hints {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.display(), first_window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 980);
    EXPECT_EQ(hints.min_height, 720);
    // The icon the window manager shows: one 32 x 32 image, blue in its corner.
    const auto icon = x.cardinals(first_window, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    EXPECT_EQ(icon[2], 0xFF2563EBu); // ARGB of RGB 37, 99, 235
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" / "com.varnholt.desktop"));

    x.request_close(first_window);
    EXPECT_EQ(first.wait_exit(30s), 0);
    EXPECT_FALSE(second.wait_exit(500ms)) << "closing one instance ended the other";
    x.request_close(second_window);
    EXPECT_EQ(second.wait_exit(30s), 0);
}

} // namespace
