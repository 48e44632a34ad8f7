#include "cache/bridge/tests/SqlModuleFixture.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varnholt::testing {
namespace {

using SqlConcurrencyTest = SqlModuleFixture;

TEST_F(SqlConcurrencyTest, WritesIssuedTogetherAllSucceed)
{
    load();
    execute("create table t (id integer primary key, caller integer not null)");
    constexpr int kCallers = 24; // more than the pool's ten connections
    std::vector<std::string> failures(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            try {
                const Json answer = execute("insert into t (caller) values ($1)", { i });
                if (answer.at(0) != 1)
                    failures[i] = answer.dump();
            } catch (const CommandFailure& error) {
                failures[i] = error.what();
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (const auto& failed : failures)
        EXPECT_EQ(failed, "");
    EXPECT_EQ(select("select count(distinct caller) n from t").dump(), R"([{"n":24}])");
}

TEST_F(SqlConcurrencyTest, WriterHeldPastTheBusyTimeoutMakesAnotherFail)
{
    load();
    execute("create table t (a)");

    sqlite3* holder = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((config_dir / "varnholt.db").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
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

} // namespace
} // namespace varnholt::testing
