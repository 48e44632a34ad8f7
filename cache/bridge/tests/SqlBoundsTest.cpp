#include "cache/bridge/SqlDatabases.h"
#include "cache/bridge/StatementAuthorizer.h"
#include "cache/bridge/tests/SqlModuleFixture.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <future>
#include <latch>
#include <map>
#include <thread>
#include <tuple>

namespace varnholt::testing {
namespace {

using SqlBoundsTest = SqlModuleFixture;
using namespace std::chrono_literals;

constexpr std::string_view kRefused = "error returned from database: (code: 23) ";
constexpr std::string_view kFunctionRefused
    = "error returned from database: (code: 1) not authorized to use function: ";
constexpr const char* kTooBig = "error returned from database: (code: 18) string or blob too big";

Json args(const std::string& query, Json values = Json::array())
{
    return { { "db", "sqlite:varnholt.db" }, { "query", query }, { "values", std::move(values) } };
}

TEST_F(SqlBoundsTest, CodePointersAndSchemaObjectsBeyondPlainTablesAreRefused)
{
    load();
    execute("create table t (a)");
    // An address inside the library as eight bytes of text.
    const std::string address("\x10\x32\x54\x76\x98\xba\x7f\x00", 8);
    const std::pair<std::string, Json> refused[] = {
        { "select fts3_tokenizer('simple')", Json::array() },
        { "select FTS3_Tokenizer('x', $1)", { address } },
        { "create virtual table f using fts4(a, tokenize=x)", Json::array() },
        { "create virtual table r using rtree(id, x0, x1)", Json::array() },
        { "create trigger kept after insert on t begin delete from t; end", Json::array() },
        { "create view v as select a from t", Json::array() },
        { "create temp table s (a)", Json::array() },
        { "create temporary view w as select 1", Json::array() },
        { "create temp trigger k after insert on t begin select 1; end", Json::array() },
    };
    for (const auto& [query, values] : refused) {
        SCOPED_TRACE(query);
        const std::string message = failure("execute", args(query, values));
        // A build without the full-text module (the Windows one) has no
        // such function to refuse.
        const std::string_view function_refused = sqlite3_compileoption_used("ENABLE_FTS3")
            ? kFunctionRefused
            : std::string_view("error returned from database: (code: 1) no such function: ");
        EXPECT_TRUE(message.starts_with(query.starts_with("select") ? function_refused : kRefused)) << message;
    }
    // The planted tokenizer would have been reached here.
    EXPECT_TRUE(failure("execute", args("create virtual table f using fts4(a, tokenize=x)")).starts_with(kRefused));
    EXPECT_EQ(select("select name from sqlite_schema order by name"), Json::parse(R"([{"name":"t"}])"));

    // What the console's schema needs still works.
    execute("create table if not exists u (id text primary key, n integer not null check (n >= 0))");
    execute("create index if not exists u_n on u (n)");
    execute("insert into u values ('a', 1) on conflict(id) do update set n = excluded.n");
    EXPECT_EQ(select("select count(*) c from u"), Json::parse(R"([{"c":1}])"));
}

TEST_F(SqlBoundsTest, ValuesAndStatementsHaveBounds)
{
    load();
    execute("create table t (a)");
    const std::pair<std::string, std::string> cases[] = {
        { "select length(randomblob(400000000)) n", kTooBig },
        { "insert into t values (zeroblob(300000000))", kTooBig },
        { "select length(zeroblob(16777217)) n", kTooBig },
        { "select 1 " + std::string(16 * 1024 * 1024, ' '), kTooBig },
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query.substr(0, 60));
        EXPECT_EQ(failure("select", args(query)), expected);
    }
    // The bounds themselves are allowed.
    EXPECT_EQ(select("select length(zeroblob(16777216)) n"), Json::parse(R"([{"n":16777216}])"));
    EXPECT_EQ(select("select count(*) n from t"), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBoundsTest, LongStatementTextsAreNotKeptPrepared)
{
    load();
    // A text of 4 MB whose program holds a copy of it.
    const std::string query = "select length('" + std::string(4 * 1024 * 1024, 'a') + "') n";
    const sqlite3_int64 before = sqlite3_memory_used();
    EXPECT_EQ(select(query), Json::parse(R"([{"n":4194304}])"));
    EXPECT_LT(sqlite3_memory_used() - before, 2 * 1024 * 1024);
    // A short statement is still kept and reused.
    EXPECT_EQ(select("select 1 one"), select("select 1 one"));
}

// SQLite looks at the deadline only where a program jumps. The longest
// jump-free programs the bound allows, over values as large as a call may
// send, end within the deadline and a few seconds; one term more is refused.
TEST_F(SqlBoundsTest, JumpFreeWorkIsBoundedByTheProgramsLength)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 500ms });
    load();
    const std::string too_complex
        = "statement too complex: its program has more than 96 instructions; send simpler statements";
    const auto query = [](const std::string& term, int terms) {
        std::string sum = term;
        for (int i = 1; i < terms; ++i)
            sum += "+" + term;
        return "with x(s) as (select ?1) select " + sum + " m from x";
    };
    std::string json_array = "[1";
    while (json_array.size() < 14'000'000)
        json_array += ",1";
    json_array += "]";
    const std::pair<std::string, std::string> worst[] = {
        { "s", std::string(15'000'000, '1') }, // a number read from the whole text
        { "length(upper(s))", std::string(15'000'000, 'a') },
        { "json_quote(s)", json_array },
    };
    for (const auto& [term, value] : worst) {
        SCOPED_TRACE(term);
        // The most terms that still prepare, found with a NULL value.
        const auto prepares = [&](int terms) {
            try {
                select(query(term, terms), Json::array({ nullptr }));
                return true;
            } catch (const CommandFailure&) {
                return false;
            }
        };
        int terms = 1;
        while (terms < 1000 && prepares(terms + 1))
            ++terms;
        const std::string refused = failure("select", args(query(term, terms + 1), Json::array({ nullptr })));
        EXPECT_TRUE(refused == too_complex || refused.starts_with("statement too costly")) << refused;
        ASSERT_GE(terms, 2);
        const auto start = std::chrono::steady_clock::now();
        try {
            call("select", args(query(term, terms), Json::array({ value })));
        } catch (const CommandFailure& error) {
            // Past the deadline, or past the heap's bound: either ends it.
            const std::string message = error.what();
            EXPECT_TRUE(message == "statement interrupted: still running after 500 ms"
                || message == "error returned from database: (code: 7) out of memory")
                << message;
        }
        // About 3 s here, more under Wine or load; unbounded, 20 to 40 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    }
}

TEST_F(SqlBoundsTest, FullDatabaseFailsTheWriteAndStaysWhole)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .max_database_bytes = 4 * 1024 * 1024 });
    load();
    execute("create table t (a)");
    std::string message;
    int rows = 0;
    for (; rows < 20 && message.empty(); ++rows) {
        try {
            execute("insert into t values (zeroblob(300000))");
        } catch (const CommandFailure& error) {
            message = error.what();
        }
    }
    EXPECT_EQ(message, "error returned from database: (code: 13) database or disk is full");
    EXPECT_LE(std::filesystem::file_size(config_dir / "varnholt.db"), 3 * 1024 * 1024);
    EXPECT_EQ(select("pragma integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
    EXPECT_EQ(select("select count(*) n from t").at(0).at("n"), rows - 1);
    // Room freed is room to write again (a row at a time: the log holds what a
    // delete overwrites).
    execute("delete from t where rowid = 1");
    execute("insert into t values (zeroblob(300000))");
}

// A write that fills the log runs again after the log is folded; that run
// spends what is left of the first one's time, not a fresh deadline.
TEST_F(SqlBoundsTest, ARetryAfterTheLogIsFoldedKeepsTheFirstDeadline)
{
    module = make_sql_module(
        [dir = config_dir] { return dir; }, { .statement_timeout = 1000ms, .max_database_bytes = 4 * 1024 * 1024 });
    load();
    execute("create table t (b)");
    // Counting that takes about 60% of the deadline on this machine, twice
    // more than fits in it.
    const auto counting = [](long long n) {
        return "(select count(*) from (with recursive c(i) as (select 1 union all select i + 1 from c where i < "
            + std::to_string(n) + ") select i from c))";
    };
    long long n = 100'000;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        select("select " + counting(n) + " as n");
        if (std::chrono::steady_clock::now() - start >= 150ms)
            break;
        n *= 2;
    }
    const auto start = std::chrono::steady_clock::now();
    select("select " + counting(n) + " as n");
    n = static_cast<long long>(static_cast<double>(n) * 600.0
        / static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure("execute", args("insert into t select zeroblob(3500000) where " + counting(n) + " > 0")),
        "statement interrupted: still running after 1000 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms + 2s);
}

// The processor time this thread has used: a cost that other programs
// sharing the machine do not inflate.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The figures are measured on Linux's build. The Windows build (another
// compiler, under Wine here) may take up to twice as long, which the 1 s
// left past the deadline for a statement's costed calls still covers; and
// Windows advances a thread's processor time a scheduler tick at a time.
#ifdef _WIN32
constexpr int kPlatformFactor = 2;
constexpr std::chrono::milliseconds kClockStep { 16 };
#else
constexpr int kPlatformFactor = 1;
constexpr std::chrono::milliseconds kClockStep { 0 };
#endif

// Every admitted function has a figure: what one call costs on a value of
// the largest size. A function admitted without a call here fails this test.
TEST(AdmittedFunctions, EachCallStaysWithinItsStatedCostOnTheLargestValue)
{
    const std::map<std::string, std::string, std::less<>> calls = { { "abs", "abs(?1)" }, { "avg", "avg(?1)" },
        { "changes", "changes()" }, { "char", "char(?1)" }, { "coalesce", "coalesce(null, ?1)" },
        { "count", "count(?1)" }, { "current_date", "current_date" }, { "current_time", "current_time" },
        { "current_timestamp", "current_timestamp" }, { "date", "date(?1)" }, { "datetime", "datetime(?1)" },
        { "group_concat", "group_concat(?1)" }, { "hex", "hex(?1)" }, { "ifnull", "ifnull(null, ?1)" },
        { "iif", "iif(?1, ?1, 0)" }, { "json_array", "json_array(?1)" }, { "json_group_array", "json_group_array(?1)" },
        { "json_group_object", "json_group_object('a', ?1)" }, { "json_object", "json_object('a', ?1)" },
        { "json_quote", "json_quote(?1)" }, { "julianday", "julianday(?1)" },
        { "last_insert_rowid", "last_insert_rowid()" }, { "length", "length(?1)" },
        { "likelihood", "likelihood(?1, 0.5)" }, { "likely", "likely(?1)" }, { "lower", "lower(?1)" },
        { "max", "max(?1, ?1)" }, { "min", "min(?1, ?1)" }, { "nullif", "nullif(?1, 1)" }, { "quote", "quote(?1)" },
        { "random", "random()" }, { "randomblob", "randomblob(16777216)" }, { "round", "round(?1)" },
        { "sign", "sign(?1)" }, { "strftime", "strftime('%s', ?1)" }, { "substr", "substr(?1, 2)" },
        { "substring", "substring(?1, 2)" }, { "sum", "sum(?1)" }, { "time", "time(?1)" }, { "total", "total(?1)" },
        { "total_changes", "total_changes()" }, { "typeof", "typeof(?1)" }, { "unicode", "unicode(?1)" },
        { "unixepoch", "unixepoch(?1)" }, { "unlikely", "unlikely(?1)" }, { "upper", "upper(?1)" },
        { "zeroblob", "zeroblob(16777216)" } };
    // The shapes that cost most: digits read as a number, and a JSON text
    // that fails at its very end (a failed parse is not kept).
    const std::size_t size = 16 * 1024 * 1024;
    std::string json = "[0";
    while (json.size() < size - 2)
        json += ",0";
    const std::string values[] = { std::string(size, '7'), json };

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(size));
    for (const auto& function : StatementAuthorizer::admitted_functions()) {
        SCOPED_TRACE(function.name);
        const auto call = calls.find(function.name);
        ASSERT_NE(call, calls.end()) << "no call measures this function";
        ASSERT_LE(function.cost_ms, StatementAuthorizer::kMaxCostBetweenChecksMs);
        for (const std::string& value : values) {
            sqlite3_stmt* statement = nullptr;
            const std::string query = "select typeof(" + call->second + ")";
            ASSERT_EQ(sqlite3_prepare_v2(raw, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << query;
            sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            const auto start = thread_cpu_time();
            const int rc = sqlite3_step(statement);
            const auto took = thread_cpu_time() - start;
            sqlite3_finalize(statement);
            EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_TOOBIG) << rc;
            EXPECT_LE(took, std::chrono::milliseconds(kPlatformFactor * function.cost_ms) + kClockStep);
        }
    }
}

// Calls of costly functions together may not exceed what may pass between
// two looks at the clock, which are at every jump back: each row.
TEST_F(SqlBoundsTest, CostlyCallsAreBoundedPerStepAndTheClockIsReadEveryRow)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 500ms });
    load();
    const std::string too_costly = "statement too costly: its functions may take more than 1000 ms between two looks "
                                   "at the clock; send simpler statements";
    std::string terms = "length(upper(x))";
    for (int i = 1; i < 26; ++i)
        terms += ", length(upper(x))";
    execute("create table j (x)");
    EXPECT_EQ(failure("select", args("select max(" + terms + ") m from j")), too_costly);
    EXPECT_EQ(failure("select",
                  args("select max(length(upper(a.x)), length(upper(b.x)), length(lower(a.x))) m"
                       " from j a, j b")),
        too_costly);
    // A CHECK constraint's calls are in every write's program.
    execute("create table c (x check (length(upper(x)) + length(lower(x)) + length(quote(x)) > 0))");
    EXPECT_EQ(failure("execute", args("insert into c values (1)")), too_costly);

    // Rows of the largest text, each taking about a third of the deadline:
    // the clock is read at each row, not after a thousand steps.
    for (int i = 0; i < 4; ++i)
        execute("insert into j values (?1)", { std::string(16'000'000, 'a') });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure("select", args("select max(length(upper(a.x)), length(b.x)) m from j a, j b")),
        "statement interrupted: still running after 500 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + 2s);
}

TEST_F(SqlBoundsTest, InterruptingStopsRunningStatementsAtOnce)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 60s });
    load();
    const std::string endless[] = {
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c",
        "with recursive c(x) as (select 1 union all select x + 1 from c) select max(hex(x)) from c",
    };
    std::vector<std::future<std::string>> running;
    for (const std::string& query : endless)
        running.push_back(std::async(std::launch::async, [&] { return failure("select", args(query)); }));
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    module->interrupt();
    for (auto& answer : running) {
        ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(answer.get(), "error returned from database: (code: 9) interrupted");
    }
    module.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(SqlBoundsTest, RegisteredDatabasesAreBounded)
{
    for (std::size_t i = 0; i < SqlDatabases::kMaxDatabases; ++i)
        load("sqlite:db" + std::to_string(i));
    EXPECT_EQ(failure("load", { { "db", "sqlite:one-too-many" } }),
        "too many databases: at most 8 names can be loaded; load a name already loaded instead");
    EXPECT_FALSE(std::filesystem::exists(config_dir / "one-too-many"));
    // A name already loaded loads again, and its statements run.
    EXPECT_EQ(load("sqlite:db0"), "sqlite:db0");
    EXPECT_EQ(select("select 1 one", Json::array(), "sqlite:db0"), Json::parse(R"([{"one":1}])"));
}

// Functions whose work grows faster than their input run inside one step,
// where neither the deadline nor an interrupt reaches them: they are refused
// when the statement is prepared.
TEST_F(SqlBoundsTest, FunctionsOutsideTheLinearSetAreRefusedBeforeTheyRun)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 500ms });
    load();
    execute("create table t (a)");
    execute("insert into t values (1)");
    // Two objects of distinct keys: merged in time that grows with the square of the keys.
    const auto keys = [](char prefix) {
        std::string object = "{";
        for (int i = 0; i < 20'000; ++i)
            object += std::string(i ? "," : "") + "\"" + prefix + std::to_string(i) + "\":1";
        return object + "}";
    };
    std::string printf_terms;
    for (int i = 1; i <= 2; ++i)
        printf_terms += std::string(i > 1 ? " or " : "") + "(printf('%.*c', 2147483647 - a - " + std::to_string(i)
            + ", 'x') is null)";
    const std::tuple<std::string, Json, std::string> refused[] = {
        { "select length(json_patch(?1, ?2)) as n", { keys('a'), keys('b') }, "json_patch" },
        { "select " + printf_terms + " as m from t", Json::array(), "printf" },
        { "select format('%d', 1) as m", Json::array(), "format" },
        { "select instr(?1, 'b') as m", { std::string(1000, 'a') }, "instr" },
        { "select replace('a', 'a', 'b') as m", Json::array(), "replace" },
        { "select 'a' like 'a' as m", Json::array(), "like" },
        { "select 'a' glob 'a' as m", Json::array(), "glob" },
        { "select trim(' a ') as m", Json::array(), "trim" },
        { "select json_extract('{}', '$.a') as m", Json::array(), "json_extract" },
        { "select json_valid('[1]') as m", Json::array(), "json_valid" },
    };
    for (const auto& [query, values, function] : refused) {
        SCOPED_TRACE(function);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure("select", args(query, values)),
            "error returned from database: (code: 1) not authorized to use function: " + function);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // The linear ones answer.
    EXPECT_EQ(select("select count(*) n, max(a) m, length(upper(hex(zeroblob(2)))) l, coalesce(null, typeof(a)) c"
                     " from t"),
        Json::parse(R"([{"n":1,"m":1,"l":4,"c":"integer"}])"));
    EXPECT_EQ(select("select json_array(1) j"), Json::parse(R"([{"j":"[1]"}])"));
    EXPECT_EQ(select("select substr('abc', 2) s"), Json::parse(R"([{"s":"bc"}])"));
}

// A statement kept prepared is prepared again by SQLite when the schema
// changes; that program is bounded like the first.
TEST_F(SqlBoundsTest, AKeptStatementPreparedAgainIsBoundedAgain)
{
    load();
    execute("create table t (a)");
    execute("insert into t values ('x')");
    EXPECT_EQ(select("select * from t"), Json::parse(R"([{"a":"x"}])"));
    EXPECT_EQ(execute("insert into t values ('y')"), Json::parse("[1,2]"));
    std::string heavy = "length(upper(a))";
    for (int i = 0; i < 200; ++i)
        heavy += " + length(upper(a))";
    execute("drop table t");
    execute("create table t (a, g as (" + heavy + "))");
    const std::string too_complex
        = "statement too complex: its program has more than 96 instructions; send simpler statements";
    EXPECT_EQ(failure("select", args("select * from t")), too_complex);
    EXPECT_EQ(failure("execute", args("insert into t values ('y')")), too_complex);
    // A schema change that leaves the statement within bounds only prepares it again.
    execute("drop table t");
    execute("create table t (a)");
    execute("insert into t values ('z')");
    EXPECT_EQ(select("select * from t"), Json::parse(R"([{"a":"z"}])"));
    // A pragma's table form prepares its pragma while it runs, which is no
    // second preparing of the statement.
    EXPECT_EQ(select("select name from pragma_table_info('t')"), Json::parse(R"([{"name":"a"}])"));
    // Adding a column runs SQLite's own statements, which use functions of
    // the refused kind; a generated column added so would never be looked at.
    EXPECT_TRUE(failure("execute", args("alter table t add column g as (" + heavy + ")"))
                    .starts_with("error returned from database: (code: 1) not authorized to use function: "));
}

// The write-ahead log and temporary files count with the database file. A
// reader that keeps its snapshot keeps the log from being reused.
TEST_F(SqlBoundsTest, LogAndTemporaryFilesStayWithinTheFileBound)
{
    constexpr std::int64_t kBound = 8 * 1024 * 1024;
    module = make_sql_module([dir = config_dir] { return dir; }, { .max_database_bytes = kBound });
    load();
    execute("create table t (n integer, b blob)");
    execute("insert into t values (0, randomblob(500000))");

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(utf8_text(config_dir / "varnholt.db").c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "begin; select count(*) from t;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto on_disk = [&] {
        std::int64_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(config_dir))
            total += static_cast<std::int64_t>(entry.file_size());
        return total;
    };
    std::string message;
    int committed = 0;
    for (int i = 0; i < 40 && message.empty(); ++i) {
        try {
            execute("update t set n = n + 1, b = randomblob(500000)");
            ++committed;
        } catch (const CommandFailure& error) {
            message = error.what();
        }
        EXPECT_LE(on_disk(), kBound);
    }
    EXPECT_EQ(message, "error returned from database: (code: 13) database or disk is full");
    sqlite3_exec(reader, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(select("select n from t"), Json::parse(R"([{"n":)" + std::to_string(committed) + "}]"));
    EXPECT_EQ(select("pragma integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
    // With the snapshot gone the log is reused and writes go on.
    execute("update t set n = n + 1, b = randomblob(500000)");
    execute("update t set n = n + 1, b = randomblob(500000)");

    // A sort spills to temporary files, which are the database's too.
    execute("create table big (x)");
    execute("insert into big with recursive c(i) as (select 1 union all select i + 1 from c limit 300)"
            " select i from c");
    EXPECT_EQ(failure("select", args("select a.x from big a, big b order by randomblob(200) limit 1 offset 89999")),
        "error returned from database: (code: 13) database or disk is full");
    EXPECT_EQ(select("select count(*) n from big"), Json::parse(R"([{"n":300}])"));
}

// The answer's size is what is sent: JSON writes a NUL as six bytes.
TEST_F(SqlBoundsTest, AnswersAreMeasuredAsTheTextThatIsSent)
{
    load();
    EXPECT_EQ(failure("select", args("select cast(zeroblob(3000000) as text) as x")),
        "result too large: more than 16777216 bytes");
    EXPECT_EQ(failure("select", args("select ?1 as x", { std::string(8'400'000, '"') })),
        "result too large: more than 16777216 bytes");
    // With [{"x":""}] around them, 2,796,190 NULs of six bytes fit.
    EXPECT_EQ(select("select cast(zeroblob(2796190) as text) as x").at(0).at("x").get_ref<const std::string&>().size(),
        2'796'190u);
}

// Each answer is held whole while it is built; together they are bounded.
TEST_F(SqlBoundsTest, AnswersBuiltAtOnceShareOneBound)
{
    load();
    constexpr int kCalls = 6;
    std::latch start(kCalls);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kCalls; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            try {
                const Json rows = select("select zeroblob(4000000) as x");
                return rows.at(0).at("x").size() == 4'000'000 ? std::string("whole") : std::string("cut");
            } catch (const CommandFailure& error) {
                return std::string(error.what());
            }
        }));
    int refused = 0;
    for (auto& answer : answers) {
        const std::string said = answer.get();
        if (said != "whole") {
            EXPECT_EQ(said, "busy: the answers being built pass 268435456 bytes; try again");
            ++refused;
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(select("select length(zeroblob(4000000)) n"), Json::parse(R"([{"n":4000000}])"));
}

} // namespace
} // namespace varnholt::testing
