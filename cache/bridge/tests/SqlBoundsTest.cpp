#include "cache/bridge/DatabaseName.h"
#include "cache/bridge/SqlDatabases.h"
#include "cache/bridge/tests/SqlModuleFixture.h"

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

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

TEST_F(SqlBoundsTest, ValuesStatementsAndPatternsHaveBounds)
{
    load();
    execute("create table t (a)");
    const std::string pattern(100, '%');
    const std::pair<std::string, std::string> cases[] = {
        { "select length(randomblob(400000000)) n", kTooBig },
        { "insert into t values (zeroblob(300000000))", kTooBig },
        { "select length(zeroblob(16777217)) n", kTooBig },
        { "select 'a' like '" + pattern + "%' m",
            "error returned from database: (code: 1) LIKE or GLOB pattern too complex" },
        { "select 'a' like '%" + std::string(5000, 'a') + "b' m",
            "error returned from database: (code: 1) LIKE or GLOB pattern too complex" },
        { "select 1 " + std::string(16 * 1024 * 1024, ' '), kTooBig },
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query.substr(0, 60));
        EXPECT_EQ(failure("select", args(query)), expected);
    }
    // The bounds themselves are allowed.
    EXPECT_EQ(select("select length(zeroblob(16777216)) n"), Json::parse(R"([{"n":16777216}])"));
    EXPECT_EQ(select("select 'a' like '" + pattern + "' m"), Json::parse(R"([{"m":1}])"));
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
        { "json_valid(s)", json_array },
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
        EXPECT_EQ(failure("select", args(query(term, terms + 1), Json::array({ nullptr }))), too_complex);
        ASSERT_GT(terms, 20);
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
    module = make_sql_module([dir = config_dir] { return dir; }, { .max_database_bytes = 1024 * 1024 });
    load();
    execute("create table t (a)");
    std::string message;
    int rows = 0;
    for (; rows < 10 && message.empty(); ++rows) {
        try {
            execute("insert into t values (zeroblob(300000))");
        } catch (const CommandFailure& error) {
            message = error.what();
        }
    }
    EXPECT_EQ(message, "error returned from database: (code: 13) database or disk is full");
    EXPECT_LE(std::filesystem::file_size(config_dir / "varnholt.db"), 1024 * 1024);
    EXPECT_EQ(select("pragma integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
    EXPECT_EQ(select("select count(*) n from t").at(0).at("n"), rows - 1);
    // Room freed is room to write again.
    execute("delete from t");
    execute("insert into t values (zeroblob(300000))");
}

// Texts that make one function call in one step as slow as it gets: 16
// million zeros, the most a value may hold, and half of it before a 'b'.
// Made by hex(), which writes them in one pass everywhere (printf, asked for
// as many, took seconds under Wine).
const std::string kZeros = "hex(zeroblob(8000000))";
const std::string kHalfZerosThenB = "hex(zeroblob(4194304)) || 'b'";

// Each ends within the deadline and a little more. Run as SQLite's own
// functions, these take minutes to hours; the trims, linear here, answer.
TEST_F(SqlBoundsTest, WorkInsideOneStepEndsAtTheDeadline)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 500ms });
    load();
    const std::string pattern = "'%" + std::string(97, '0') + "b'";
    const std::string timed_out = "statement interrupted: still running after 500 ms";
    const std::pair<std::string, std::string> worst[] = {
        { "select (" + kZeros + ") like " + pattern + " m", timed_out },
        { "with x(s) as (select " + kZeros + ") select s like " + pattern + " or s like " + pattern + " or s like "
                + pattern + " m from x",
            timed_out },
        { "select (" + kZeros + ") glob '*" + std::string(97, '0') + "b' m", timed_out },
        { "select instr(" + kZeros + ", " + kHalfZerosThenB + ") m", timed_out },
        { "select replace(" + kZeros + ", " + kHalfZerosThenB + ", 'c') m", timed_out },
        { "select length(trim(printf('%.*c', 8388608, 'a'), printf('%.*c', 4194304, 'b') || 'a')) m", R"([{"m":0}])" },
        { "select length(rtrim(printf('%.*c', 8388608, 'a'), printf('%.*c', 4194304, 'b') || 'a')) m", R"([{"m":0}])" },
    };
    for (const auto& [query, expected] : worst) {
        SCOPED_TRACE(query);
        const auto start = std::chrono::steady_clock::now();
        try {
            EXPECT_EQ(call("select", args(query)).dump(), expected);
        } catch (const CommandFailure& error) {
            // The trims are linear, but under load they too may reach the deadline.
            EXPECT_EQ(error.what(), timed_out);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    }
}

// A value's type and bytes, whatever they are.
std::string described(const std::string& expression)
{
    return "typeof(" + expression + ") || ':' || hex(" + expression + ")";
}

// The module's LIKE, GLOB, instr, replace and trim answer what SQLite's own do.
TEST_F(SqlBoundsTest, BoundedFunctionsAnswerAsSqlitesOwn)
{
    load();
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    const auto sqlite_answer = [&](const std::string& expression) {
        sqlite3_stmt* statement = nullptr;
        const std::string query = "select " + described(expression) + " r";
        if (sqlite3_prepare_v2(plain, query.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::string("prepare: ") + sqlite3_errmsg(plain);
        std::string answer;
        if (sqlite3_step(statement) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else
            answer = std::string("error: ") + sqlite3_errmsg(plain);
        sqlite3_finalize(statement);
        return answer;
    };
    const auto module_answer = [&](const std::string& expression) {
        try {
            return select("select " + described(expression) + " r").at(0).at("r").get<std::string>();
        } catch (const CommandFailure& error) {
            const std::string message = error.what();
            return "error: " + message.substr(message.find(')') + 2);
        }
    };
    const char* expressions[] = {
        "'abc' like 'a%'",
        "'ABC' like 'a_c'",
        "'abc' like 'A%C'",
        "'Äb' like 'äb'",
        "'Äb' like '_b'",
        "'a%c' like 'a\\%c' escape '\\'",
        "'abc' like 'a\\%c' escape '\\'",
        "'a\\' like 'a\\' escape '\\'",
        "'a%' like 'a%%' escape '%'",
        "'ab' like 'a%' escape '%'",
        "'a_' like 'a__' escape '_'",
        "'abc' like 'a%' escape ''",
        "'abc' like 'a%' escape 'xy'",
        "'abc' like 'a%' escape null",
        "null like 'a'",
        "'a' like null",
        "12.5 like '12%'",
        "x'616263' like 'a%'",
        "'abc' like x'6125'",
        "'abc' glob x'612a'",
        "'' like ''",
        "'' like '%'",
        "'' like '_'",
        "'aaa' like '%a%a%a%'",
        "'aab' like '%a%ab'",
        "'abab' like '%ab'",
        "'mississippi' like '%iss%pi'",
        "'a' || char(0) || 'b' like 'a'",
        "'abc' glob 'a*'",
        "'ABC' glob 'a*'",
        "'abc' glob '?b?'",
        "'abc' glob '[a-c]bc'",
        "'dbc' glob '[^a-c]bc'",
        "']x' glob '[]]x'",
        "'-x' glob '[a-]x'",
        "'bx' glob '[a-]x'",
        "'abc' glob 'a[bc'",
        "'abc' glob '*[c]'",
        "'a*c' glob 'a[*]c'",
        "'é' glob '[à-ü]'",
        "'xyz' glob '*y*'",
        "'abc' glob ''",
        "'' glob '*'",
        "instr('abc', 'c')",
        "instr('abc', '')",
        "instr('', '')",
        "instr('', 'a')",
        "instr(null, 'a')",
        "instr('a', null)",
        "instr('äöü', 'ü')",
        "instr(x'0102ff03', x'ff03')",
        "instr(x'c3a4c3b6', 'ö')",
        "instr(12345, 34)",
        "instr('abc', 'abcd')",
        "instr('aab', 'ab')",
        "instr('a' || char(0) || 'b', 'b')",
        "instr('ä', x'a4')",
        "replace('abcabc', 'b', 'XY')",
        "replace('abc', '', 'x')",
        "replace(5, '', 'x')",
        "replace('aaa', 'aa', 'b')",
        "replace('abc', 'abcd', 'x')",
        "replace(null, 'a', 'b')",
        "replace('a', null, 'b')",
        "replace('a', 'a', null)",
        "replace(x'616263', 'b', 'X')",
        "replace(123, 2, 9)",
        "replace('abc', x'00', 'x')",
        "replace('äb', x'a4', 'x')",
        "replace('', 'a', 'b')",
        "trim('xxaxx', 'x')",
        "ltrim('xyaxy', 'yx')",
        "rtrim('xyaxy', 'yx')",
        "trim('äöaöä', 'öä')",
        "trim('abc', '')",
        "trim(null, 'a')",
        "trim('a', null)",
        "trim(12300, 0)",
        "trim(x'61626361', 'a')",
        "trim('aaa', 'a')",
        "ltrim('ä', x'c3')",
        "rtrim('ä', x'a4')",
        "trim(x'c3a4c3', x'c378')",
        "trim('a' || char(0) || 'a', 'a')",
    };
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(module_answer(expression), sqlite_answer(expression));
    }
    sqlite3_close(plain);
}

TEST_F(SqlBoundsTest, InterruptingStopsRunningStatementsAtOnce)
{
    module = make_sql_module([dir = config_dir] { return dir; }, { .statement_timeout = 60s });
    load();
    const std::string endless[] = {
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c",
        "select instr(" + kZeros + ", " + kHalfZerosThenB + ") m",
    };
    std::vector<std::future<std::string>> running;
    for (const std::string& query : endless)
        running.push_back(std::async(std::launch::async, [&] { return failure("select", args(query)); }));
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    interrupt_sql_statements(*module);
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

TEST(WindowsFileNames, NamesTheFileSystemReadsAsSomethingElseAreKnown)
{
    const std::pair<const char*, bool> names[] = {
        { "varnholt.db", false },
        { "com10.db", false },
        { "COM.db", false },
        { "console.db", false },
        { "nul-cache.db", false },
        { "my~cache.db", false },
        { "a.b.c", false },
        { "CON", true },
        { "con.db", true },
        { "Nul.txt", true },
        { "NUL.tar.gz", true },
        { "aux", true },
        { "PRN.db", true },
        { "COM1", true },
        { "com9.db", true },
        { "LPT3.x", true },
        { "COM\xC2\xB9.db", true },
        { "lpt\xC2\xB3", true },
        { "CONIN$", true },
        { "conout$.db", true },
        { "CON .db", true },
        { "varnholt.", true },
        { "varnholt.db ", true },
        { "VARNHO~1.DB", true },
        { "x~2", true },
    };
    for (const auto& [name, refused] : names)
        EXPECT_EQ(windows_reads_as_other(name), refused) << name;
}

} // namespace
} // namespace varnholt::testing
