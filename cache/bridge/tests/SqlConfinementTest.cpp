/*
 * Checks what a statement sent through the module may reach and how much it may cost: refused
 * statements, file modes, result size and running time. The tests work in the fixture's fresh
 * configuration directory and go through its load, execute, select and failure helpers, so a
 * database has to be loaded before a statement can run on it. Direct SQLite calls and stat work
 * beside the module, to prepare a foreign database and to look at the files left on disk. Failures
 * are compared as text, so the codes and numbers in the messages are part of what is tested.
 */
#include "cache/bridge/StatementRunner.h"
#include "cache/bridge/tests/SqlModuleFixture.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace varnholt::testing {
namespace {

using SqlConfinementTest = SqlModuleFixture;

// SQLITE_AUTH: "not authorized" when preparing, "authorization denied" when
// VACUUM meets the refusal as it runs.
constexpr std::string_view kRefused = "error returned from database: (code: 23) ";

#ifndef _WIN32
// Masking with 0777 drops the file type bits, so a regular file's 0100600 comes back as 0600. A
// path that stat cannot read gives 0, which matches no expected mode, so a missing file fails the
// comparison.
unsigned mode_of(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}
#endif

// An SQLite file of the user's outside the configuration directory.
std::filesystem::path other_database(const std::filesystem::path& dir)
{
    const auto file = dir / "other.db";
    sqlite3* db = nullptr;
    sqlite3_open(utf8_text(file).c_str(), &db);
    sqlite3_exec(db, "create table secrets (s); insert into secrets values ('kept')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
}

TEST_F(SqlConfinementTest, StatementsCannotReachOtherFilesOrTheHostsSettings)
{
    // Each of the 11 queries goes through both commands, 22 refusals in all, so neither path can
    // skip the check.
    load();
    execute("create table t (a)");
    const auto other = other_database(temp.path());
    const auto copy = temp.path() / "copy.db";
    const std::string refused[] = {
        "vacuum into '" + utf8_text(copy) + "'",
        "vacuum",
        "attach '" + utf8_text(other) + "' as other",
        "attach '' as scratch",
        "detach main",
        "pragma journal_mode = delete",
        "pragma writable_schema = 1",
        "pragma main.synchronous = off",
        "pragma temp_store_directory = '/tmp'",
        "pragma schema_version = 1",
        "pragma database_list",
    };
    for (const std::string& query : refused) {
        SCOPED_TRACE(query);
        for (const char* command : { "execute", "select" }) {
            const std::string message
                = failure(command, { { "db", kDb }, { "query", query }, { "values", Json::array() } });
            EXPECT_TRUE(message.starts_with(kRefused)) << command << ": " << message;
        }
    }
    // The message alone would not show that the refusal came before VACUUM INTO created its target
    // file.
    EXPECT_FALSE(std::filesystem::exists(copy));

    // What a console may read or keep about its own schema still works.
    EXPECT_EQ(select("pragma journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
    // SQLite keeps this setting per connection, so each pooled connection has to turn it on.
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
    execute("pragma user_version = 3");
    EXPECT_EQ(select("pragma user_version"), Json::parse(R"([{"user_version":3}])"));
    EXPECT_EQ(select("select name from pragma_table_info('t')"), Json::parse(R"([{"name":"a"}])"));
}

// POSIX permission bits (these two tests); on Windows the per-user folder's
// inherited access rules keep the files the user's.
#ifndef _WIN32
TEST_F(SqlConfinementTest, DirectoryAndDatabaseAreTheUsersAlone)
{
    // The table is created so that there is a log file whose mode can be read.
    load();
    execute("create table t (a)");
    EXPECT_EQ(mode_of(config_dir), 0700u);
    EXPECT_EQ(mode_of(config_dir.parent_path()), 0700u);
    EXPECT_EQ(mode_of(config_dir / "varnholt.db"), 0600u);
    EXPECT_EQ(mode_of(config_dir / "varnholt.db-wal"), 0600u);
}

// What an older version left open to others is closed at the next load.
TEST_F(SqlConfinementTest, AnOlderDirectoryAndDatabaseAreTightenedAtLoad)
{
    load();
    execute("create table t (a)");
    std::filesystem::permissions(config_dir, static_cast<std::filesystem::perms>(0755));
    // This form of permissions throws when the file is missing, so the loop also needs the log and
    // its index to exist still.
    for (const char* name : { "varnholt.db", "varnholt.db-wal", "varnholt.db-shm" })
        std::filesystem::permissions(config_dir / name, static_cast<std::filesystem::perms>(0644));
    // No statement follows this load, so the load itself has to tighten the modes, even for a name
    // that is already loaded.
    load();
    EXPECT_EQ(mode_of(config_dir), 0700u);
    for (const char* name : { "varnholt.db", "varnholt.db-wal", "varnholt.db-shm" })
        EXPECT_EQ(mode_of(config_dir / name), 0600u) << name;
}
#endif

TEST_F(SqlConfinementTest, OversizedResultsAreRefusedWithTheirBound)
{
    // The row bound is inclusive: 10000 rows are answered and 10001 are refused.
    load();
    const std::string rows = "with recursive c(x) as (select 1 union all select x + 1 from c limit $1) select x from c";
    EXPECT_EQ(select(rows, { kMaxSelectRows }).size(), kMaxSelectRows);
    EXPECT_EQ(failure("select", { { "db", kDb }, { "query", rows }, { "values", { kMaxSelectRows + 1 } } }),
        "result too large: more than 10000 rows");

    // Blobs are answered as lists of numbers and weigh more than their raw bytes: 5,000,000 and 20
    // x 450,000 = 9,000,000 are both under 16777216. In the second query hex doubles 4,500,000 to
    // 9,000,000 characters a column, so only the two columns together pass the bound.
    const std::pair<const char*, Json> large[] = {
        { "select randomblob(?) as b", 5'000'000 },
        { "select hex(zeroblob(?1)) as t, hex(zeroblob(?1)) as u", 4'500'000 },
        { "with recursive c(x) as (select 1 union all select x + 1 from c limit 20) select zeroblob(?) from c",
            450'000 },
    };
    for (const auto& [query, size] : large) {
        SCOPED_TRACE(query);
        EXPECT_EQ(failure("select", { { "db", kDb }, { "query", query }, { "values", { size } } }),
            "result too large: more than 16777216 bytes");
    }
    // The connection serves the next statement as usual.
    EXPECT_EQ(select("select 1 as one"), Json::parse(R"([{"one":1}])"));
}

TEST_F(SqlConfinementTest, StatementStillRunningAtItsDeadlineIsInterrupted)
{
    // The new module knows no database names, so load has to come after this assignment.
    module
        = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = std::chrono::milliseconds(200) });
    load();
    execute("create table t (a)");
    // The recursion has no limit and count(*) would give its single row only at the end, so the
    // row and byte bounds never come into play and only the deadline can stop it.
    const std::string endless
        = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";
    const std::string expected = "statement interrupted: still running after 200 ms";
    EXPECT_EQ(failure("select", { { "db", kDb }, { "query", endless }, { "values", Json::array() } }), expected);
    EXPECT_EQ(failure("execute",
                  { { "db", kDb },
                      { "query",
                          "insert into t with recursive c(x) as (select 1 union all select x + 1 from c) select x "
                          "from c" },
                      { "values", Json::array() } }),
        expected);
    // Nothing of the interrupted insert stays, and the next statement runs.
    EXPECT_EQ(select("select count(*) n from t"), Json::parse(R"([{"n":0}])"));
}

} // namespace
} // namespace varnholt::testing
