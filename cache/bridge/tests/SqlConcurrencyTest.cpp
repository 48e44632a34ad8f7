#include "cache/bridge/tests/SqlModuleFixture.h"
#include "host/dispatch/Dispatcher.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace varnholt::testing {
namespace {

using SqlConcurrencyTest = SqlModuleFixture;
using namespace std::chrono_literals;

// Runs `calls(i)` on `count` threads at once; expects none to fail.
template<typename Calls>
void expect_all_succeed(int count, Calls calls)
{
    std::vector<std::string> failures(count);
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&, i] {
            try {
                calls(i);
            } catch (const CommandFailure& error) {
                failures[i] = error.what();
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (const auto& failed : failures)
        EXPECT_EQ(failed, "");
}

// Two programs started together on a fresh folder each create their schema
// while the other runs kept statements, which SQLite must prepare again each
// time the other's schema lands; neither may fail for it.
TEST_F(SqlConcurrencyTest, TwoInstancesCreatingTheirSchemaTogetherBothSucceed)
{
    for (int round = 0; round < 100 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const TempDir folder("varnholt-two");
        const auto instance = [&] { return make_sql_module([dir = folder.path()] { return dir; }); };
        const std::unique_ptr<CommandModule> modules[] = { instance(), instance() };
        expect_all_succeed(2, [&](int i) {
            const auto run = [&](const char* command, const std::string& query) {
                modules[i]->handler(command)(
                    CommandArgs(command, { { "db", kDb }, { "query", query }, { "values", Json::array() } }));
            };
            modules[i]->handler("load")(CommandArgs("load", { { "db", kDb } }));
            for (int table = 0; table < 8; ++table) {
                run("execute", "create table if not exists t" + std::to_string(table) + " (a)");
                run("execute", "insert into t0 values (1)");
                run("select", "select count(*) n from t0");
            }
        });
    }
}

TEST_F(SqlConcurrencyTest, WritesIssuedTogetherAllSucceed)
{
    load();
    execute("create table t (id integer primary key, caller integer not null)");
    // More than the pool's ten connections.
    expect_all_succeed(24, [&](int i) { EXPECT_EQ(execute("insert into t (caller) values ($1)", { i }).at(0), 1); });
    EXPECT_EQ(select("select count(distinct caller) n from t").dump(), R"([{"n":24}])");
}

// Writers that keep coming each read the log while waiting for the lock, so
// the log might never start again from its beginning: it must not fill up
// while nothing but these short writes holds it.
TEST_F(SqlConcurrencyTest, WritersThatKeepComingNeverFillTheLog)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .max_database_bytes = 16 * 1024 * 1024 });
    load();
    execute("create table t (id integer primary key, caller integer not null, at text not null)");
    expect_all_succeed(10, [&](int i) {
        for (int n = 0; n < 1000; ++n)
            execute("insert into t (id, caller, at) values ($1, $2, $3) on conflict (id) do update set at = $3",
                { i, i, std::to_string(n) });
    });
    EXPECT_EQ(select("select count(*) n from t where at = '999'").dump(), R"([{"n":10}])");
}

TEST_F(SqlConcurrencyTest, WriterHeldPastTheBusyTimeoutMakesAnotherFail)
{
    load();
    execute("create table t (a)");

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(utf8_text(config_dir / "varnholt.db").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "begin immediate; insert into t values (1)", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(
        failure("execute", { { "db", kDb }, { "query", "insert into t values (2)" }, { "values", Json::array() } }),
        "error returned from database: (code: 5) database is locked");
    // Readers are not held up by the writer.
    EXPECT_EQ(select("select count(*) n from t").dump(), R"([{"n":0}])");

    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(execute("insert into t values (3)").at(0), 1);
}

TEST_F(SqlConcurrencyTest, CallsHeldOnALockedDatabaseDoNotDelayTheOthers)
{
    load();
    execute("create table t (a)");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(utf8_text(config_dir / "varnholt.db").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

    // The calls as the page makes them: through the dispatcher's pool.
    ModuleRegistry modules;
    modules.add(std::move(module));
    CommandGrant::Commands granted;
    for (const char* name : { "plugin:sql|execute", "plugin:sql|select" })
        granted[name].push_back(GrantEntry::local({ GlobPattern("main") }));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> answered;
    Dispatcher dispatcher(
        modules, CommandGrant(std::move(granted), {}), LaunchKey("k"), [](std::function<void()> task) { task(); });
    auto call = [&](const std::string& command, const std::string& query) {
        dispatcher.dispatch(
            { "plugin:sql|" + command, { { "db", kDb }, { "query", query }, { "values", Json::array() } }, "k",
                { true, "varnholt://localhost/", "main", "main" } },
            [&, command](const Answer& answer) {
                std::lock_guard lock(mutex);
                answered.push_back(command + (answer.ok ? " ok" : " " + answer.value.get<std::string>()));
                arrived.notify_all();
            });
    };
    // More writers held than this machine has cores, then twenty readers.
    const int held = static_cast<int>(std::thread::hardware_concurrency()) + 1;
    for (int i = 0; i < held; ++i)
        call("execute", "insert into t values (1)");
    for (int i = 0; i < 20; ++i)
        call("select", "select count(*) from t");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return answered.size() >= 20; }));
        // Every reader answered while the writers still wait for the lock.
        EXPECT_EQ(answered, std::vector<std::string>(20, "select ok"));
    }
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return answered.size() == 20u + held; }));
    EXPECT_EQ(std::count(answered.begin(), answered.end(), "execute ok"), held);
}

// A statement running its full time on one database, and a load of another
// name arriving meanwhile, leave the console's calls on its own database
// answering at once.
TEST_F(SqlConcurrencyTest, ALongStatementAndAWaitingLoadDoNotHoldOtherDatabases)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 3s });
    load();
    execute("create table t (a)");
    const std::string other = "sqlite:other.db";
    load(other);
    auto endless = std::async(std::launch::async, [&] {
        return failure("select",
            { { "db", other },
                { "query",
                    "with recursive c(n) as (select 1 union all select n + 1 from c) "
                    "select count(*) from c" },
                { "values", Json::array() } });
    });
    std::this_thread::sleep_for(300ms);
    auto loading = std::async(std::launch::async, [&] { return load("sqlite:third.db"); });
    std::this_thread::sleep_for(300ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(execute("insert into t values (1)").at(0), 1);
    EXPECT_EQ(select("select count(*) n from t"), Json::parse(R"([{"n":1}])"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(loading.get(), "sqlite:third.db");
    EXPECT_EQ(endless.get(), "statement interrupted: still running after 3000 ms");
}

} // namespace
} // namespace varnholt::testing
