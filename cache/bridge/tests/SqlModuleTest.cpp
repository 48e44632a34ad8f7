/*
 * Checks the load, execute, select and close commands from the caller's side: the JSON they
 * answer, the text of their failures and the files they leave on disk. Each test starts with the
 * fixture's new module, and those that need other pool settings replace it before loading. A name
 * must be loaded before statements reach it; after close it stays known but refuses statements
 * until it is loaded again. Statements run on pooled connections, so some tests look for state
 * that must not pass from one call to the next, such as bindings or an open transaction. Comparing
 * dump() output also fixes column order and whether a number is written 3 or 3.0.
 */
#include "cache/bridge/tests/SqlModuleFixture.h"
#ifndef _WIN32
#include "tests/support/ThreadWakeups.h"
#endif

#include <sqlite3.h>

#include <thread>

namespace varnholt::testing {
namespace {

using SqlModuleTest = SqlModuleFixture;

// Asks over a connection of its own. WAL mode is recorded in the database file, so a connection
// that never set it still reports it. If no row can be read the result is an empty string, which
// fails the comparison.
std::string journal_mode_of(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(utf8_text(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    std::string mode;
    // The column text belongs to the statement, so it is copied into mode before finalize releases
    // it.
    if (sqlite3_step(statement) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return mode;
}

TEST_F(SqlModuleTest, FirstLoadCreatesDirectoryAndWalDatabaseAndExitFoldsTheLog)
{
    // The fixture only names the directory; creating it, parent included, is left to the first
    // load.
    ASSERT_FALSE(std::filesystem::exists(config_dir));
    EXPECT_EQ(load(), kDb);

    const auto file = config_dir / "varnholt.db";
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(journal_mode_of(file), "wal");
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
    execute("create table t (a)");
    EXPECT_TRUE(std::filesystem::exists(config_dir / "varnholt.db-wal"));

    // Destroying the module closes its connections. SQLite folds the log into the database and
    // removes both side files when the last connection closes, so a connection left open would
    // keep them here.
    module.reset();
    EXPECT_FALSE(std::filesystem::exists(config_dir / "varnholt.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(config_dir / "varnholt.db-shm"));
}

TEST_F(SqlModuleTest, IdleConnectionsCloseInTheBackground)
{
    // With a zero idle timeout a connection is due as soon as it goes back to the pool, so no
    // statement has to wait for it to age.
    module = make_sql_module([dir = config_dir] { return dir; }, { .idle_timeout = std::chrono::milliseconds(0) },
        std::chrono::milliseconds(10));
    load();
    execute("create table t (a)");
    // Closing the last connection folds the log back and removes it.
    const auto wal = config_dir / "varnholt.db-wal";
    // The closing happens on another thread, so the test polls for its effect. The ten second
    // limit turns a connection that never closes into a failed expectation instead of an endless
    // loop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(wal) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(std::filesystem::exists(wal));
    // A later statement opens a fresh connection.
    EXPECT_EQ(execute("insert into t values (1)").at(0), 1);
}

// There is no expectation to fail here: the test passes by finishing. Each assignment builds the
// new module first and then destroys the old one on this thread, which gives the janitor's
// shutdown 3000 chances to meet a bad moment.
TEST_F(SqlModuleTest, EndingTheModuleStopsItsJanitorEveryTime)
{
    // The janitor is often just waking or going back to sleep as the module
    // ends; a missed wake-up there hangs the program's exit.
    for (int i = 0; i < 3000; ++i)
        module = make_sql_module([dir = config_dir] { return dir; }, {}, std::chrono::milliseconds(1));
}

// Counts the threads' wakeups in /proc: Linux only.
#ifndef _WIN32
TEST_F(SqlModuleTest, IdleConnectionsNotYetDueWakeNobody)
{
    // A thread waking every 5 ms would wake about 60 times in the 300 ms measured below, far above
    // the 2 that are allowed for stray wakeups.
    module = make_sql_module(
        [dir = config_dir] { return dir; }, { .idle_timeout = std::chrono::hours(1) }, std::chrono::milliseconds(5));
    load();
    execute("create table t (a)");
    // The connection closes in an hour: nothing needs looking at before then.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = other_threads_wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(other_threads_wakeups() - before, 2);
    // The log is still there, so a connection is still open: the quiet was not due to having
    // nothing to watch.
    EXPECT_TRUE(std::filesystem::exists(config_dir / "varnholt.db-wal"));
}
#endif

TEST_F(SqlModuleTest, LoadingAgainKeepsTheData)
{
    // The second load meets a name that is already open; it must answer as the first did and leave
    // the stored row alone.
    load();
    execute("create table t (a)");
    execute("insert into t (a) values ($1)", { "kept" });
    EXPECT_EQ(load(), kDb);
    EXPECT_EQ(select("select a from t"), Json::parse(R"([{"a":"kept"}])"));
}

TEST_F(SqlModuleTest, RefusesBadDatabaseNames)
{
    // An absolute path beside the configuration tree, where a file would appear if the name were
    // used as given.
    const std::string outside = utf8_text(temp.path() / "outside.db");
    struct Case {
        std::string db;
        bool invalid_url; // else refused as a file name
    };
    // Names are judged in two steps: first the prefix, which must be exactly `sqlite:` in lower
    // case, then the rest as a plain file name. So `SQLITE:varnholt.db` fails as a url, while
    // `sqlite:..` passes the prefix and fails as a file name.
    const Case cases[] = {
        { "varnholt.db", true },
        { "postgres:varnholt.db", true },
        { "SQLITE:varnholt.db", true },
        { "Sqlite:varnholt.db", true },
        { "", true },
        { "sqlite:", false },
        { "sqlite:" + outside, false },
        { "sqlite:../outside.db", false },
        { "sqlite:..", false },
        { "sqlite:.", false },
        { "sqlite:sub/../../outside.db", false },
        { "sqlite:sub/varnholt.db", false },
        { "sqlite:..\\outside.db", false },
        { "sqlite::memory:", false },
        { "sqlite:varnholt.db?mode=memory", false },
        { "sqlite:%2e%2e%2foutside.db", false },
        // Another database's side files.
        { "sqlite:varnholt.db-wal", false },
        { "sqlite:varnholt.db-shm", false },
        { "sqlite:varnholt.db-journal", false },
        { "sqlite:varnholt.db-WAL", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        // The whole name is echoed as sent. For a bad file name only the start of the message is
        // compared, since the reason after the second colon differs from case to case.
        const std::string message = failure("load", { { "db", c.db } });
        if (c.invalid_url)
            EXPECT_EQ(message, "invalid connection url: " + c.db);
        else
            EXPECT_EQ(message.rfind("invalid database file name in " + c.db + ": ", 0), 0u) << message;
        // Nothing registered under the name.
        EXPECT_EQ(failure("select", { { "db", c.db }, { "query", "select 1" }, { "values", Json::array() } }),
            "database " + c.db + " not loaded");
    }
    // These are the places the escaping names point to: the absolute path itself, and the parent
    // of the configuration directory, which `../outside.db` and `sub/../../outside.db` both
    // resolve to.
    EXPECT_FALSE(std::filesystem::exists(utf8_path(outside)));
    EXPECT_FALSE(std::filesystem::exists(config_dir.parent_path() / "outside.db"));
}

TEST_F(SqlModuleTest, NamesOutsideAsciiKeepTheirCharactersOnDisk)
{
    const std::string db = "sqlite:Zoë-δ.db";
    EXPECT_EQ(load(db), db);
    execute("create table t (a)", Json::array(), db);
    // The u8 literal builds the path from UTF-8 whatever the platform's narrow encoding is, so a
    // file created under wrongly converted characters would not be found. The log is checked too
    // because SQLite derives its name from the one it was given.
    EXPECT_TRUE(std::filesystem::is_regular_file(config_dir / u8"Zoë-δ.db"));
    EXPECT_TRUE(std::filesystem::exists(config_dir / u8"Zoë-δ.db-wal"));
}

TEST_F(SqlModuleTest, UnloadedNamesAreReportedAsSent)
{
    // Unlike a close without a name, which succeeds even when nothing is loaded, a close that
    // names an unknown database fails.
    const Json args = { { "db", "sqlite:never.db" }, { "query", "select 1" }, { "values", Json::array() } };
    EXPECT_EQ(failure("execute", args), "database sqlite:never.db not loaded");
    EXPECT_EQ(failure("select", args), "database sqlite:never.db not loaded");
    EXPECT_EQ(failure("close", { { "db", "sqlite:never.db" } }), "database sqlite:never.db not loaded");
}

TEST_F(SqlModuleTest, BindsEachJsonKind)
{
    load();
    // The columns have no declared type, so SQLite converts nothing on storing and typeof shows
    // what was bound. In an integer column the 3.0 below would have become 3.
    execute("create table t (a, b, c, d, e, f, g)");
    const Json values = Json::parse(R"([null, true, 3, 2.5, "text", [1, "x", {"k": null}], {"z": 1, "a": [false]}])");
    // One row changed, and its rowid is 1.
    EXPECT_EQ(execute("insert into t values ($1, $2, $3, $4, $5, $6, $7)", values).dump(), "[1,1]");

    // Booleans arrive as the text `true`, the number 3 as a real, and arrays and objects as their
    // compact JSON text with the key order kept.
    const Json row = select("select typeof(a) ta, b, typeof(b) tb, c, typeof(c) tc, d, e, f, g from t").at(0);
    EXPECT_EQ(row.dump(),
        R"({"ta":"null","b":"true","tb":"text","c":3.0,"tc":"real","d":2.5,"e":"text",)"
        R"("f":"[1,\"x\",{\"k\":null}]","g":"{\"z\":1,\"a\":[false]}"})");
}

TEST_F(SqlModuleTest, NumbersParametersAsSqliteDoes)
{
    load();
    execute("create table t (a, b, c)");
    struct Case {
        const char* query;
        Json values;
        const char* stored;
    };
    // The number picks the value, not the place in the query: `$2, $1, $2` stores two, one, two.
    // In `$3, $1, $2` SQLite meets `$3` first; there is no third value, so binding ends there and
    // both given values go unused. Surplus values are ignored. The `again` case has to stay after
    // a case with the same query text that filled all three columns, or a leftover binding could
    // not show. The very long number does not fit in 64 bits and counts as a missing value.
    const Case cases[] = {
        { "insert into t values ($2, $1, $2)", { "one", "two" }, R"({"a":"two","b":"one","c":"two"})" },
        { "insert into t values (?2, ?1, ?1)", { "one", "two" }, R"({"a":"two","b":"one","c":"one"})" },
        { "insert into t values (?, ?, ?)", { "one", "two" }, R"({"a":"one","b":"two","c":null})" },
        // A missing element leaves everything after it unbound too.
        { "insert into t values ($3, $1, $2)", { "one", "two" }, R"({"a":null,"b":null,"c":null})" },
        { "insert into t values (?, ?, ?)", { "one", "two", "three", "four" }, R"({"a":"one","b":"two","c":"three"})" },
        // A cached statement keeps no binding from its last run.
        { "insert into t values (?, ?, ?)", { "again" }, R"({"a":"again","b":null,"c":null})" },
        { "insert into t values ($99999999999999999999999, ?, ?)", { "one" }, R"({"a":null,"b":null,"c":null})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Emptying the table leaves exactly one row per case, the one that at(0) reads.
        execute("delete from t");
        execute(c.query, c.values);
        EXPECT_EQ(select("select a, b, c from t").at(0).dump(), c.stored);
    }
}

TEST_F(SqlModuleTest, RefusesNamedParametersAndParameterZeroWithoutRunning)
{
    load();
    execute("create table t (a, b)");
    struct Case {
        const char* query;
        const char* message_start;
    };
    // Each query starts with a valid `$1`, so the refusal has to come from the second parameter.
    // `$2x` counts as a name because of its last letter, and `:1` is refused although it is a
    // number, because only the `?` and `$` forms are numbered.
    const Case cases[] = {
        { "insert into t values ($1, :name)", "named parameter :name is not supported; use ?, ?N or $N" },
        { "insert into t values ($1, @name)", "named parameter @name is not supported; use ?, ?N or $N" },
        { "insert into t values ($1, $name)", "named parameter $name is not supported; use ?, ?N or $N" },
        { "insert into t values ($1, $2x)", "named parameter $2x is not supported; use ?, ?N or $N" },
        { "insert into t values ($1, :1)", "named parameter :1 is not supported; use ?, ?N or $N" },
        { "insert into t values ($1, $0)", "parameter $0 is out of range; parameters are numbered from 1" },
        // SQLite refuses this one itself; its upper bound is a build setting.
        { "insert into t values ($1, ?0)",
            "error returned from database: (code: 1) variable number must be between ?1 and ?" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string message
            = failure("execute", { { "db", kDb }, { "query", c.query }, { "values", { "x", "y" } } });
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    }
    // Had a refused query run with its bad parameter left null, a row would be counted here.
    EXPECT_EQ(select("select count(*) n from t"), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlModuleTest, DecodesByStorageClass)
{
    load();
    // A blob becomes a list of its byte values: x'01ff' gives [1,255].
    EXPECT_EQ(select("select 42 as i, 2.5 as r, 'text' as t, x'01ff' as b, null as n").dump(),
        R"([{"i":42,"r":2.5,"t":"text","b":[1,255],"n":null}])");
    // The two extreme integers would lose digits as doubles, so they must stay integers. 1e999
    // overflows to infinity, which JSON cannot write, and so becomes null. Text that is not valid
    // UTF-8 becomes null too: ff never occurs in UTF-8, and c0af is an overlong form. An empty
    // blob must stay an empty list, distinct from null.
    EXPECT_EQ(select("select 9223372036854775807 as max, -9223372036854775808 as min, 1e999 as inf, -1e999 as ninf,"
                     " cast(x'ff' as text) as bad, cast(x'c0af' as text) as overlong, x'' as empty")
                  .dump(),
        R"([{"max":9223372036854775807,"min":-9223372036854775808,"inf":null,"ninf":null,"bad":null,)"
        R"("overlong":null,"empty":[]}])");

    // By the value's storage class, not the declared type.
    execute("create table d (flag boolean, at datetime)");
    // Both declared types have numeric affinity in SQLite: the 1 is stored as an integer, and the
    // time stays text because it does not read as a number.
    execute("insert into d values (1, '2024-01-02T03:04:05.000Z')");
    EXPECT_EQ(select("select * from d").dump(), R"([{"flag":1,"at":"2024-01-02T03:04:05.000Z"}])");
}

TEST_F(SqlModuleTest, SelectShapes)
{
    load();
    execute("create table t (a)");
    EXPECT_EQ(select("select a from t"), Json::array());
    // A repeated column name keeps its first place but takes the last value: x is set to 1, then
    // to 3.
    EXPECT_EQ(select("select 1 as x, 2 as y, 3 as x").dump(), R"([{"x":3,"y":2}])");
    // A query holding only a comment compiles to no statement at all; it answers an empty list
    // instead of failing.
    EXPECT_EQ(select("  -- nothing to run\n"), Json::array());
    // What follows the semicolon is only a comment, so it does not count as a second statement.
    EXPECT_EQ(select("select 1 as one; -- trailing comment\n").dump(), R"([{"one":1}])");
    // Not only SELECT: changes made by the statement stay.
    EXPECT_EQ(select("insert into t values (7) returning a").dump(), R"([{"a":7}])");
    EXPECT_EQ(select("select a from t").dump(), R"([{"a":7}])");
}

TEST_F(SqlModuleTest, ExecuteAnswersChangesAndLastInsertId)
{
    load();
    const char* upsert = "insert into sync_status_cache (id, payload, updated_at) values (1, $1, $2)"
                         " on conflict(id) do update set payload = excluded.payload, updated_at = excluded.updated_at";
    // The answer is the number of changed rows, then the last insert id, which is 0 on a
    // connection that has inserted nothing.
    EXPECT_EQ(execute("create table sync_status_cache (id integer primary key check (id = 1),"
                      " payload text not null, updated_at text not null)")
                  .dump(),
        "[0,0]");
    EXPECT_EQ(execute(upsert, { "{}", "2024-01-01T00:00:00.000Z" }).dump(), "[1,1]");
    // The row exists by now, so this takes the update branch: still one change, and the id stays
    // 1.
    EXPECT_EQ(execute(upsert, { "{\"a\":1}", "2024-01-01T00:00:01.000Z" }).dump(), "[1,1]");
    // SQLite keeps the last insert id per connection, so a delete that matches nothing answers 0
    // changes beside the 1 left by the earlier insert.
    EXPECT_EQ(execute("delete from sync_status_cache where id = 5").dump(), "[0,1]");
    // A statement that is no INSERT, UPDATE or DELETE changed nothing either.
    EXPECT_EQ(execute("create table other (a)").dump(), "[0,1]");
    EXPECT_EQ(execute("delete from sync_status_cache").dump(), "[1,1]");
}

TEST_F(SqlModuleTest, FailedStatementsAnswerTheDatabaseErrorAndChangeNothing)
{
    load();
    execute("create table sync_status_cache (id integer primary key check (id = 1),"
            " payload text not null, updated_at text not null)");
    execute("insert into sync_status_cache values (1, 'before', 'then')");
    struct Case {
        const char* query;
        Json values;
        const char* message;
    };
    // Constraint failures carry SQLite's extended codes, the constraint code 19 plus a multiple of
    // 256: 275 = 19 + 256, 1299 = 19 + 5 x 256, 1555 = 19 + 6 x 256. The update in the
    // two-statement query would succeed by itself, so the query has to be refused before its first
    // half runs.
    const Case cases[] = {
        { "update sync_status_cache set payload = $1", { nullptr },
            "error returned from database: (code: 1299) NOT NULL constraint failed: sync_status_cache.payload" },
        { "insert into sync_status_cache values (2, 'x', 'y')", Json::array(),
            "error returned from database: (code: 275) CHECK constraint failed: id = 1" },
        { "insert into sync_status_cache values (1, 'x', 'y')", Json::array(),
            "error returned from database: (code: 1555) UNIQUE constraint failed: sync_status_cache.id" },
        { "update sync_status_cache set payload = 'x'; delete from sync_status_cache", Json::array(),
            "the query holds more than one statement; send one statement per call" },
        { "selec 1", Json::array(), "error returned from database: (code: 1) near \"selec\": syntax error" },
        { "select * from missing", Json::array(), "error returned from database: (code: 1) no such table: missing" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(failure("execute", { { "db", kDb }, { "query", c.query }, { "values", c.values } }), c.message);
    }
    // One look after all the cases is enough: any change that slipped through would show in this
    // single row.
    EXPECT_EQ(select("select * from sync_status_cache").dump(), R"([{"id":1,"payload":"before","updated_at":"then"}])");
}

TEST_F(SqlModuleTest, ForeignKeysAreEnforced)
{
    load();
    // The parent table stays empty, so 9 matches nothing. SQLite checks this only on connections
    // where foreign keys are switched on.
    execute("create table parent (id integer primary key)");
    execute("create table child (parent_id integer references parent (id))");
    EXPECT_EQ(
        failure("execute", { { "db", kDb }, { "query", "insert into child values (9)" }, { "values", Json::array() } }),
        "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(SqlModuleTest, TransactionLeftOpenIsRolledBackWhenTheConnectionReturns)
{
    load();
    execute("create table t (a)");
    // The connection goes back to the pool once this call is answered, and the open transaction
    // has to end there.
    execute("begin immediate");

    // Had the transaction survived, its write lock would shut out every other writer.
    sqlite3* other = nullptr;
    // This connection sets no busy timeout, so a write lock still held would make the insert fail
    // at once instead of waiting.
    ASSERT_EQ(sqlite3_open_v2(utf8_text(config_dir / "varnholt.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "insert into t values (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
}

TEST_F(SqlModuleTest, CloseAndReload)
{
    // Without a name, close covers whatever is loaded; with nothing loaded it still answers true.
    EXPECT_EQ(call("close", Json::object()), true);
    load();
    load("sqlite:second.db");
    execute("create table t (a)");
    execute("insert into t values (1)");

    EXPECT_EQ(call("close", { { "db", kDb } }), true);
    const std::string closed = "attempted to acquire a connection on a closed pool";
    EXPECT_EQ(failure("execute", { { "db", kDb }, { "query", "select 1" }, { "values", Json::array() } }), closed);
    // Closing one name leaves the other database's connections alone.
    EXPECT_EQ(select("select 1 as one", Json::array(), "sqlite:second.db").dump(), R"([{"one":1}])");
    // Closing again is harmless; the name stays registered.
    EXPECT_EQ(call("close", { { "db", kDb } }), true);

    // A null name means the same as a missing one, so this closes second.db as well.
    EXPECT_EQ(call("close", { { "db", nullptr } }), true);
    EXPECT_EQ(failure("select", { { "db", "sqlite:second.db" }, { "query", "select 1" }, { "values", Json::array() } }),
        closed);

    // Loading reopens the closed name, and the row written before the close is read back from
    // disk.
    EXPECT_EQ(load(), kDb);
    EXPECT_EQ(select("select a from t").dump(), R"([{"a":1}])");
}

TEST_F(SqlModuleTest, ArgumentsAreDecodedInDeclarationOrder)
{
    // Nothing is loaded in this test, so these errors also show that arguments are decoded before
    // the database is looked up. With db missing and query of the wrong type, db is the one
    // reported; once db is given, the wrong query is reported ahead of the missing values.
    EXPECT_EQ(failure("execute", { { "query", 1 } }),
        "invalid args `db` for command `execute`: command execute missing required key db");
    EXPECT_EQ(failure("execute", { { "db", kDb }, { "query", 1 } }),
        "invalid args `query` for command `execute`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(failure("select", { { "db", kDb }, { "query", "select 1" } }),
        "invalid args `values` for command `select`: command select missing required key values");
    EXPECT_EQ(failure("close", { { "db", 5 } }),
        "invalid args `db` for command `close`: invalid type: integer `5`, expected a string");
    // An unknown command gives an empty handler instead of throwing, which is what the fixture's
    // call tests for.
    EXPECT_FALSE(module->handler("drop"));
}

} // namespace
} // namespace varnholt::testing
