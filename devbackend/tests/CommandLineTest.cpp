#include "devbackend/tests/TestBackend.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace varnholt::devbackend::testing {
namespace {

using varnholt::testing::ChildProcess;
using varnholt::testing::run_to_end;

using namespace std::chrono_literals;

const std::string kExe = VARNHOLT_DEVBACKEND_EXE;

void expect_failure(const std::vector<std::string>& args, int status, const std::string& says)
{
    const auto [code, errors] = run_to_end(kExe, args);
    EXPECT_EQ(code, status) << ::testing::PrintToString(args);
    EXPECT_NE(errors.find(says), std::string::npos) << ::testing::PrintToString(args) << "\n" << errors;
}

TEST(CommandLineTest, BadFlagsAreNamedWithUsage)
{
    TempDir dir { "devbackend-test" };
    const std::string db = (dir.path() / "x.db").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { {}, "--port is required" },
        { { "--port", "8787" }, "--db is required" },
        { { "--port", "abc", "--db", db }, "--port needs a whole number" },
        { { "--port", "70000", "--db", db }, "--port needs a whole number" },
        { { "--port", "-1", "--db", db }, "--port needs a whole number" },
        { { "--port", "80x", "--db", db }, "--port needs a whole number" },
        { { "--port", "0", "--db" }, "--db needs a value" },
        { { "--port", "0", "--db", db, "--seed", "prod" }, "--seed knows only 'demo'" },
        { { "--port", "0", "--db", db, "--job-step-ms", "0" }, "--job-step-ms needs" },
        { { "--port", "0", "--db", db, "--demo-size", "10" }, "--demo-size needs --seed demo" },
        { { "--port", "0", "--db", db, "--seed", "demo", "--demo-size", "100001" },
            "--demo-size needs a whole number" },
        { { "--port", "0", "--db", db, "--verbose" }, "unknown argument '--verbose'" },
    };
    for (const auto& [args, says] : cases)
        expect_failure(args, 2, says);
    expect_failure({ "--bogus" }, 2, "usage: varnholt-devbackend");
}

TEST(CommandLineTest, ABusyPortIsReported)
{
    TempDir dir { "devbackend-test" };
    const std::string db = (dir.path() / "x.db").string();
    auto expect_busy = [&](int port) {
        expect_failure({ "--port", std::to_string(port), "--db", db }, 1,
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is already in use");
    };

    // Held by some other program.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    expect_busy(ntohs(address.sin_port));
    close(holder);

    // Held by another backend: port sharing between the two must not happen.
    RunningBackend other;
    expect_busy(other.port());
}

TEST(CommandLineTest, AnUnusableDatabaseFileIsReported)
{
    TempDir dir { "devbackend-test" };
    std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'g');
    for (const auto& db : { dir.path(), dir.path() / "missing" / "x.db", dir.path() / "garbage.db" })
        expect_failure({ "--port", "0", "--db", db.string() }, 1, "cannot use database " + db.string() + ": ");
}

TEST(CommandLineTest, ServesUntilAStopSignalThenExitsCleanly)
{
    for (int stop_signal : { SIGTERM, SIGINT }) {
        TempDir dir { "devbackend-test" };
        ChildProcess child(kExe, { "--port", "0", "--db", (dir.path() / "x.db").string(), "--seed", "demo" });
        const auto line = child.read_line(30s);
        ASSERT_TRUE(line);
        const std::string prefix = "varnholt-devbackend listening on http://127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;

        httplib::Client client("127.0.0.1", std::stoi(line->substr(prefix.size())));
        auto answer = client.Get("/api/me");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);

        child.send_signal(stop_signal);
        EXPECT_EQ(child.wait(30s), 0);
    }
}

} // namespace
} // namespace varnholt::devbackend::testing
