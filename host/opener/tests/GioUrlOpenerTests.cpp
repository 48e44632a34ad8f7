/*
 * Builds a throwaway desktop in a temporary directory, with a shell script registered as the https
 * handler, and opens addresses through GIO against it. The script appends its argument to a file,
 * which the tests poll because the handler runs as a process of its own. Directories, script and
 * registration must exist before the environment points GIO at them, and that must happen before
 * the first open.
 */
#include "host/dispatch/CommandFailure.h"
#include "host/platform/linux/GioUrlOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace varnholt {
namespace {

namespace fs = std::filesystem;

// A private desktop whose default https handler records the address it is
// given, so no real browser is ever started.
class GioUrlOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directories.
        root = fs::temp_directory_path() / ("varnholt-gio-" + std::to_string(::getpid()));
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        record = root / "opened.txt";

        fs::path script = root / "recorder.sh";
        // The address is an argument of printf and not its format, so the `%20` in it is written
        // as it stands; the quotes around `$1` keep it one word.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
        // Exec names the script itself, so it needs the execute permission. The stream above is a
        // temporary, already closed here, so the script is complete.
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(root / "data/applications/recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        // Claiming the scheme in the desktop entry only makes the recorder a candidate; this makes
        // it the default.
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n";

        // Before GIO's first use, which reads these once per process.
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static std::string wait_for_record()
    {
        for (int i = 0; i < 100; ++i) {
            // Opened anew on each round, because the file does not exist until the handler has
            // first run.
            std::ifstream in(record);
            std::string line;
            if (std::getline(in, line))
                return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    static inline fs::path root;
    static inline fs::path record;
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
        platform::GioUrlOpener().open_url("x-varnholt-unhandled:thing");
        FAIL() << "an address without a handler was accepted";
    } catch (const CommandFailure& failure) {
        // Only the shape is checked here, as the message and code for a missing handler are GIO's
        // own.
        EXPECT_TRUE(std::regex_match(failure.what(), std::regex(".+ \\(os error [0-9]+\\)"))) << failure.what();
    }
    try {
        // Nothing creates this path, so the refusal must carry the system's error 2 for a missing
        // file.
        platform::GioUrlOpener().reveal_item(root / "missing");
        FAIL() << "a missing item was revealed";
    } catch (const CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "No such file or directory (os error 2)");
    }
}

} // namespace
} // namespace varnholt
