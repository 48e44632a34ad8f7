/*
 * Sends addresses through GIO's real handler lookup to a recording desktop and reads back what
 * arrived, then checks how refusals are worded. The desktop is built once, before either test, and
 * shared by both, because the environment it sets must be in place when GIO first looks. An opened
 * address is polled for, since the call may return before the handler has recorded it.
 */
#include "host/platform/linux/GioUrlOpener.h"
#include "host/dispatch/CommandFailure.h"
#include "tests/support/RecordingDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

namespace varnholt {
namespace {

// The system opener on a private desktop that records what it is asked to
// open, with nothing of the machine's own desktop visible.
class GioUrlOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        desktop.emplace();
        // Before GIO's first use, which reads these once per process.
        desktop->use();
        ::setenv("XDG_DATA_DIRS", (desktop->root() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (desktop->root() / "none").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void TearDownTestSuite() { desktop.reset(); }

    static std::string wait_for_record()
    {
        // A hundred looks, 50 ms apart: about five seconds before giving up.
        for (int i = 0; i < 100; ++i) {
            if (auto opened = desktop->first_opened())
                return *opened;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Empty means nothing arrived in time; the comparison with the address then fails.
        return {};
    }

    // Optional, so that the desktop is made in SetUpTestSuite rather than during static
    // initialization.
    static inline std::optional<testing::RecordingDesktop> desktop;
};

TEST_F(GioUrlOpenerTest, OpensWithTheSchemesDefaultHandler)
{
    const std::string url = "https://accounts.example.com/auth?state=a%20b&x=1";
    platform::GioUrlOpener().open_url(url);
    EXPECT_EQ(wait_for_record(), url);
}

TEST_F(GioUrlOpenerTest, RefusalReadsAsMessageAndCode)
{
    try {
        // FAIL() leaves the test at once, so the missing item is tried only after this refusal.
        platform::GioUrlOpener().open_url("x-varnholt-unhandled:thing");
        FAIL() << "an address without a handler was accepted";
    } catch (const CommandFailure& failure) {
        EXPECT_TRUE(std::regex_match(failure.what(), std::regex(".+ \\(os error [0-9]+\\)"))) << failure.what();
    }
    try {
        platform::GioUrlOpener().reveal_item(desktop->root() / "missing");
        FAIL() << "a missing item was revealed";
    } catch (const CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "No such file or directory (os error 2)");
    }
}

} // namespace
} // namespace varnholt
