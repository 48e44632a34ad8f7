#include "host/platform/linux/GioUrlOpener.h"
#include "host/dispatch/CommandFailure.h"
#include "host/platform/linux/OwnEnvironment.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RecordingDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>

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
        std::optional<std::string> opened;
        testing::poll_until([&] { return (opened = desktop->first_opened()).has_value(); }, kHandlerStart);
        return opened.value_or("");
    }

    // How long a started handler may take to write its record.
    static constexpr std::chrono::milliseconds kHandlerStart = std::chrono::seconds(5);
    static inline std::optional<testing::RecordingDesktop> desktop;
};

TEST_F(GioUrlOpenerTest, OpensWithTheSchemesDefaultHandler)
{
    const std::string url = "https://accounts.example.com/auth?state=a%20b&x=1";
    platform::GioUrlOpener().open_url(url);
    EXPECT_EQ(wait_for_record(), url);
}

// What the program sets for its own libraries stays with it; what the
// operator set reaches the handler unchanged.
TEST_F(GioUrlOpenerTest, HandlersStartWithTheOperatorsEnvironment)
{
    ::setenv("VARNHOLT_TEST_OPERATORS_SETTING", "operator", 1);
    platform::set_for_this_process("VARNHOLT_TEST_OPERATORS_SETTING", "program");
    platform::set_for_this_process("VARNHOLT_TEST_PROGRAMS_SETTING", "program");
    EXPECT_STREQ(std::getenv("VARNHOLT_TEST_OPERATORS_SETTING"), "operator");
    EXPECT_STREQ(std::getenv("VARNHOLT_TEST_PROGRAMS_SETTING"), "program");

    const std::string url = "https://accounts.example.com/auth?state=environment";
    platform::GioUrlOpener().open_url(url);
    ASSERT_TRUE(testing::poll_until([&] { return desktop->has_opened(url); }, kHandlerStart));
    const std::string environment = "\n" + desktop->latest_environment();
    EXPECT_NE(environment.find("\nVARNHOLT_TEST_OPERATORS_SETTING=operator\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("\nVARNHOLT_TEST_PROGRAMS_SETTING="), std::string::npos) << environment;
}

TEST_F(GioUrlOpenerTest, RefusalReadsAsMessageAndCode)
{
    try {
        platform::GioUrlOpener().open_url("x-varnholt-unhandled:thing");
        FAIL() << "an address without a handler was accepted";
    } catch (const CommandFailure& failure) {
        EXPECT_TRUE(std::regex_match(failure.what(), std::regex(".+ \\(os error [0-9]+\\)"))) << failure.what();
    }
}

} // namespace
} // namespace varnholt
