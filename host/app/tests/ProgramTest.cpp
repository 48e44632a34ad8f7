// The real executable, started as a user starts it. The window cases need a
// display (run under xvfb-run); the failure cases take it away.
// GoogleTest comes in before X11, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "tests/support/RunningProgram.h"
#include "tests/support/XWindows.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using varnholt::testing::TempHome;
using varnholt::testing::XWindows;

// The program built beside this test.
class Program : public varnholt::testing::RunningProgram {
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& unset, const TempHome& home)
        : RunningProgram(VARNHOLT_PROGRAM, arguments, unset, home)
    {
    }
};

TEST(ProgramTest, WithoutADisplayStartUpFailsWith101)
{
    struct Case {
        // The display variable that is set (the other one is not), and its value.
        std::string variable;
        std::string display;
        std::string message;
    };
    const std::vector<Case> cases {
        { "", "", "error while running Varnholt: cannot open a display: none is set\n" },
        { "DISPLAY", ":4242", "error while running Varnholt: cannot open the display :4242\n" },
        { "WAYLAND_DISPLAY", "wayland-nowhere",
            "error while running Varnholt: cannot open the display wayland-nowhere\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.display);
        TempHome home;
        std::vector<std::string> unset { "DISPLAY", "WAYLAND_DISPLAY" };
        std::optional<std::string> saved;
        if (!c.variable.empty()) {
            std::erase(unset, c.variable);
            if (const char* value = getenv(c.variable.c_str()))
                saved = value;
            setenv(c.variable.c_str(), c.display.c_str(), 1);
        }
        Program program({}, unset, home);
        if (!c.variable.empty()) {
            if (saved)
                setenv(c.variable.c_str(), saved->c_str(), 1);
            else
                unsetenv(c.variable.c_str());
        }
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

TEST(ProgramTest, EachStartOpensItsOwnWindowAndClosingItEndsTheProcess)
{
    XWindows x;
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
    // The icon the window manager shows: the picture at every size, one
    // image after the other (width, height, pixels), each blue in its corner,
    // so that a desktop at 200 % takes the larger one.
    const auto icon = x.cardinals(first_window, "_NET_WM_ICON");
    std::vector<unsigned long> sides;
    for (std::size_t at = 0; at + 2 < icon.size(); at += 2 + icon[at] * icon[at + 1]) {
        sides.push_back(icon[at]);
        EXPECT_EQ(icon[at + 1], icon[at]);
        EXPECT_EQ(icon[at + 2], 0xFF2563EBu) << icon[at]; // ARGB of RGB 37, 99, 235
    }
    EXPECT_EQ(sides, (std::vector<unsigned long> { 16, 24, 32, 48, 64, 256 }));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" / "com.varnholt.desktop"));
    // The class the desktop entry's StartupWMClass names, in both parts.
    EXPECT_EQ(x.class_hint(first_window),
        std::make_pair(std::string("com.varnholt.desktop"), std::string("com.varnholt.desktop")));

    x.request_close(first_window);
    EXPECT_EQ(first.wait_exit(30s), 0);
    EXPECT_FALSE(second.wait_exit(500ms)) << "closing one instance ended the other";
    x.request_close(second_window);
    EXPECT_EQ(second.wait_exit(30s), 0);
}

} // namespace
