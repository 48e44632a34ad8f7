// The host's memory bound holds when the page sends everything at once:
// answers that are small as sent but large as held, beside writes whose
// many small values are large once parsed, waiting behind a long write.
#include "cache/bridge/SqlLimits.h"
#include "cache/bridge/tests/SqlModuleFixture.h"
#include "host/dispatch/Dispatcher.h"

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace varnholt::testing {
namespace {

using namespace std::chrono_literals;

// The process's peak resident memory since the last reset_peak().
std::int64_t peak_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

using HostMemoryTest = SqlModuleFixture;

TEST_F(HostMemoryTest, WideAnswersAndManyValuedWritesAtOnceStayUnderTheHostBound)
{
    for (const char* db : { "sqlite:a.db", "sqlite:b.db" }) {
        load(db);
        execute("create table n (i)", Json::array(), db);
        execute("insert into n with recursive c(i) as (select 1 union all select i + 1 from c limit 10000)"
                " select i from c",
            Json::array(), db);
    }
    std::string wide = "select ";
    for (int column = 0; column < 84; ++column)
        wide += std::string(column ? ", " : "") + "'' c" + std::to_string(column);
    wide += " from n";
    // As the page sends them: one text per call.
    std::string many_values = R"json({"db":"sqlite:a.db","query":"insert into n (i) values ($1)","values":[)json";
    for (int value = 0; value < 262'120; ++value)
        many_values += value ? ",\"\"" : "\"\"";
    many_values += "]}";

    ModuleRegistry modules;
    modules.add(std::move(module));
    CommandGrant::Commands granted;
    for (const char* name : { "plugin:sql|execute", "plugin:sql|select" })
        granted[name].push_back(GrantEntry::local({ GlobPattern("main") }));
    std::mutex mutex;
    std::condition_variable arrived;
    int answers = 0;
    Dispatcher dispatcher(
        modules, CommandGrant(std::move(granted), {}), LaunchKey("k"), [](std::function<void()> task) { task(); });
    const CallSource local { true, "varnholt://localhost/", "main", "main" };
    auto sink = [&](const Answer&) {
        std::lock_guard lock(mutex);
        ++answers;
        arrived.notify_all();
    };
    auto message = [&](const std::string& command, const std::string& args) {
        const std::string text = R"({"cmd":"plugin:sql|)" + command + R"(","key":"k","args":)" + args + "}";
        dispatcher.dispatch_message(text, local, sink);
    };

    reset_peak();
    // A write that holds the lock for about a second.
    message("execute",
        R"json({"db":"sqlite:a.db","values":[],"query":"insert into n select count(*) from (with recursive c(i) as)json"
        R"json( (select 1 union all select i + 1 from c limit 3000000) select i from c)"})json");
    int sent = 1;
    for (int call = 0; call < 30; ++call, ++sent)
        message("execute", many_values);
    for (int call = 0; call < 12; ++call, ++sent)
        message("select",
            Json { { "db", call % 2 ? "sqlite:a.db" : "sqlite:b.db" }, { "query", wide }, { "values", Json::array() } }
                .dump());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 60s, [&] { return answers == sent; })) << answers << " of " << sent;
    }
    EXPECT_LT(peak_bytes(), sql_limits::kHostMemoryBytes);
    std::cerr << "host peak: " << peak_bytes() / (1024 * 1024) << " MiB\n";
}

} // namespace
} // namespace varnholt::testing
