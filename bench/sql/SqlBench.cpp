// Each pair runs one cache-store statement through the dispatcher into the
// `sql` module ("Bridge") and the same statement on a plain SQLite connection
// of the calling thread ("Direct"), with one caller and with ten at once.
// BM_Upsert_Module runs the upsert through the module's own handler on the
// calling thread: everything of the bridge but the hand-offs to a worker and
// back.
// Counters: p50_us / p99_us are per-call latencies (averaged over callers),
// items_per_second is calls (writes, for the upserts) per second.

#include "cache/bridge/SqlModule.h"
#include "host/app/ProgramGrant.h"
#include "host/dispatch/CommandArgs.h"
#include "host/dispatch/Dispatcher.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using varnholt::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kDb = "sqlite:varnholt.db";
constexpr const char* kUpsert
    = "insert into sync_status_cache (id, payload, updated_at) values (1, $1, $2)"
      " on conflict(id) do update set payload = excluded.payload, updated_at = excluded.updated_at";
constexpr const char* kCacheConnection
    = "insert into connection_cache (provider, payload, updated_at) values ($1, $2, $3)"
      " on conflict(provider) do update set payload = excluded.payload, updated_at = excluded.updated_at";
constexpr const char* kCacheError
    = "insert into sync_error_cache (id, provider, severity, message, payload, created_at)"
      " values ($1, $2, $3, $4, $5, $6) on conflict(id) do update set payload = excluded.payload";
constexpr const char* kSelect = "select token, user_payload from session_store where id = 1";
constexpr const char* kTimestamp = "2024-05-01T12:00:00.000Z";

// A new time on every call, as the cache store stamps its writes: a write
// that changes nothing in a page commits nothing to the log, so a fixed time
// would leave out the cost of the commit itself.
std::string fresh_timestamp()
{
    static std::atomic<unsigned long> next = 0;
    return "2024-05-01T12:00:00." + std::to_string(next++) + "Z";
}

std::string status_payload()
{
    Json jobs = Json::array();
    for (int i = 0; i < 10; ++i)
        jobs.push_back({ { "id", "job-" + std::to_string(i) }, { "provider", "casebook" }, { "status", "succeeded" },
            { "createdAt", kTimestamp }, { "finishedAt", kTimestamp } });
    return Json {
        { "summary", { { "queued", 1 }, { "running", 0 }, { "failed", 2 }, { "succeededToday", 40 } } },
        { "recentJobs", jobs }
    }.dump();
}

// The module, the dispatcher and a database laid out as the cache store does.
class BenchDatabase {
public:
    BenchDatabase()
        : m_dir("varnholt-sql-bench")
        , m_modules(sql_module_in(m_dir.path()))
        , m_dispatcher(m_modules, varnholt::program_grant(m_modules, "main"), varnholt::LaunchKey("bench"),
              [](std::function<void()> task) { task(); })
    {
        call("load", { { "db", kDb } });
        const char* schema[] = {
            "create table if not exists sync_status_cache (id integer primary key check (id = 1),"
            " payload text not null, updated_at text not null)",
            "create table if not exists connection_cache (provider text primary key, payload text not null,"
            " updated_at text not null)",
            "create table if not exists sync_error_cache (id text primary key, provider text not null,"
            " severity text not null, message text not null, payload text not null, created_at text not null)",
            "create table if not exists session_store (id integer primary key check (id = 1),"
            " token text not null, user_payload text not null, saved_at text not null)",
            "insert into session_store values (1, 'sealed-token-text', '{\"id\":\"u1\",\"email\":\"a@example.com\"}',"
            " '2024-05-01T12:00:00.000Z') on conflict(id) do nothing",
        };
        for (const char* statement : schema)
            execute(statement, Json::array());
    }
    Json execute(const std::string& query, Json values)
    {
        return call("execute", { { "db", kDb }, { "query", query }, { "values", std::move(values) } });
    }
    Json select(const std::string& query, Json values)
    {
        return call("select", { { "db", kDb }, { "query", query }, { "values", std::move(values) } });
    }
    // The module's handler on the calling thread, as a worker would run it.
    Json execute_in_module(const std::string& query, Json values)
    {
        const varnholt::CommandArgs args(
            "execute", { { "db", kDb }, { "query", query }, { "values", std::move(values) } });
        return m_execute(args);
    }
    Json run_execute_handler(const varnholt::CommandArgs& args) { return m_execute(args); }
    // Without waiting: `done` receives the answer on the worker that ran it.
    void execute_then(const std::string& query, Json values, std::function<void(const varnholt::Answer&)> done)
    {
        varnholt::Call call { "plugin:sql|execute",
            { { "db", kDb }, { "query", query }, { "values", std::move(values) } }, "bench",
            { true, "", "main", "main" } };
        m_dispatcher.dispatch(std::move(call), std::move(done));
    }
    std::filesystem::path file() const { return m_dir.path() / "varnholt.db"; }

private:
    static varnholt::ModuleRegistry sql_module_in(const std::filesystem::path& config_dir)
    {
        varnholt::ModuleRegistry modules;
        modules.add(varnholt::make_sql_module([config_dir] { return config_dir; }));
        return modules;
    }

    Json call(const std::string& command, Json args)
    {
        varnholt::Call call { "plugin:sql|" + command, std::move(args), "bench", { true, "", "main", "main" } };
        std::promise<varnholt::Answer> answered;
        auto future = answered.get_future();
        m_dispatcher.dispatch(std::move(call), [&](const varnholt::Answer& answer) { answered.set_value(answer); });
        varnholt::Answer answer = future.get();
        if (!answer.ok)
            throw std::runtime_error(answer.value.dump());
        return answer.value;
    }

    // Declared first, so it goes after the module has closed the database.
    varnholt::testing::TempDir m_dir;
    varnholt::ModuleRegistry m_modules;
    varnholt::Dispatcher m_dispatcher;
    varnholt::CommandHandler m_execute = m_modules.find("sql")->handler("execute");
};

BenchDatabase& database()
{
    static BenchDatabase instance;
    return instance;
}

// A connection of the calling thread, set up as the module sets up its own
// (SQLite's `synchronous` 1, NORMAL) or with another sync setting (2, FULL,
// is SQLite's default: a flush at every commit).
class DirectConnection {
public:
    explicit DirectConnection(const std::filesystem::path& file, int synchronous = 1)
    {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("open failed");
        sqlite3_busy_timeout(m_db, 5000);
        const std::string setup = "PRAGMA foreign_keys = ON; PRAGMA synchronous = " + std::to_string(synchronous);
        if (sqlite3_exec(m_db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~DirectConnection()
    {
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        m_statements.push_back(statement);
        return statement;
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// Times each call and reports the latency percentiles and the call rate.
template<typename Call>
void measure(benchmark::State& state, Call&& call)
{
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) {
        return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
    };
    state.counters["p50_us"] = benchmark::Counter(percentile(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(percentile(0.99), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

void check_step(sqlite3_stmt* statement, int expected)
{
    if (sqlite3_step(statement) != expected)
        throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement)));
}

void BM_Upsert_Bridge(benchmark::State& state)
{
    BenchDatabase& db = database();
    const std::string payload = status_payload();
    measure(state, [&] { benchmark::DoNotOptimize(db.execute(kUpsert, { payload, fresh_timestamp() })); });
}

void BM_Upsert_Module(benchmark::State& state)
{
    BenchDatabase& db = database();
    const std::string payload = status_payload();
    measure(state, [&] { benchmark::DoNotOptimize(db.execute_in_module(kUpsert, { payload, fresh_timestamp() })); });
}

// A refresh at scale writes many errors the cache has not seen: each one a
// new row of a growing table and its key index.
Json new_error_values()
{
    static std::atomic<unsigned long> next = 0;
    const std::string id = "error-" + std::to_string(next++);
    const std::string message = "Record " + id + " rejected: missing reference";
    const Json record = { { "id", id }, { "provider", "casebook" }, { "severity", "error" }, { "message", message },
        { "createdAt", kTimestamp }, { "jobId", 7 } };
    return Json::array({ id, "casebook", "error", message, record.dump(), kTimestamp });
}

void BM_ErrorInsert_Module(benchmark::State& state)
{
    BenchDatabase& db = database();
    measure(state, [&] { benchmark::DoNotOptimize(db.execute_in_module(kCacheError, new_error_values())); });
}

// One error write on a plain connection: the six texts bound as SQLite
// copies them, the statement run and left clean for the next.
void write_error(sqlite3_stmt* statement, const Json& values)
{
    for (int i = 0; i < 6; ++i) {
        const std::string& text = values[static_cast<std::size_t>(i)].get_ref<const std::string&>();
        sqlite3_bind_text(statement, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    check_step(statement, SQLITE_DONE);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

void BM_ErrorInsert_Direct(benchmark::State& state)
{
    DirectConnection connection(database().file());
    sqlite3_stmt* statement = connection.prepare(kCacheError);
    measure(state, [&] {
        const Json values = new_error_values();
        write_error(statement, values);
    });
}

// A refresh at scale mostly rewrites errors the cache holds already, with
// the values it holds: each write one of six texts on an existing row of a
// table of as many errors as the refresh sends.
constexpr int kKnownErrors = 5000;

Json known_error_values(int number)
{
    const std::string id = "known-" + std::to_string(number);
    const std::string message = "Record " + id + " rejected: missing reference";
    const Json record = { { "id", id }, { "provider", "casebook" }, { "severity", "error" }, { "message", message },
        { "createdAt", kTimestamp }, { "jobId", 7 } };
    return Json::array({ id, "casebook", "error", message, record.dump(), kTimestamp });
}

// The argument objects of the writes, decoded as the dispatcher hands them
// to the handler; the rows exist after the first call.
const std::vector<varnholt::CommandArgs>& known_error_writes()
{
    static const std::vector<varnholt::CommandArgs> writes = [] {
        std::vector<varnholt::CommandArgs> all;
        for (int i = 0; i < kKnownErrors; ++i) {
            all.emplace_back(
                "execute", Json { { "db", kDb }, { "query", kCacheError }, { "values", known_error_values(i) } });
            database().execute(kCacheError, known_error_values(i));
        }
        return all;
    }();
    return writes;
}

void BM_ErrorUpsert_Module(benchmark::State& state)
{
    BenchDatabase& db = database();
    const std::vector<varnholt::CommandArgs>& writes = known_error_writes();
    std::size_t next = 0;
    measure(state, [&] {
        benchmark::DoNotOptimize(db.run_execute_handler(writes[next]));
        next = (next + 1) % writes.size();
    });
}

void BM_ErrorUpsert_Direct(benchmark::State& state)
{
    const std::vector<varnholt::CommandArgs>& writes = known_error_writes();
    DirectConnection connection(database().file());
    sqlite3_stmt* statement = connection.prepare(kCacheError);
    std::size_t next = 0;
    measure(state, [&] {
        const Json& values = writes[next].payload().at("values");
        write_error(statement, values);
        next = (next + 1) % writes.size();
    });
}

void BM_Upsert_Direct(benchmark::State& state)
{
    DirectConnection connection(database().file());
    sqlite3_stmt* statement = connection.prepare(kUpsert);
    const std::string payload = status_payload();
    measure(state, [&] {
        const std::string time = fresh_timestamp();
        sqlite3_bind_text(statement, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, time.data(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
        check_step(statement, SQLITE_DONE);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    });
}

void BM_Select_Bridge(benchmark::State& state)
{
    BenchDatabase& db = database();
    measure(state, [&] { benchmark::DoNotOptimize(db.select(kSelect, Json::array())); });
}

void BM_Select_Direct(benchmark::State& state)
{
    DirectConnection connection(database().file());
    sqlite3_stmt* statement = connection.prepare(kSelect);
    measure(state, [&] {
        check_step(statement, SQLITE_ROW);
        std::string token(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        std::string user(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        benchmark::DoNotOptimize(token);
        benchmark::DoNotOptimize(user);
        check_step(statement, SQLITE_DONE);
        sqlite3_reset(statement);
    });
}

// The writes of one console refresh with the demo data: the status, three
// connections one after the other and two errors one after the other. The
// status and the connections carry the refresh's time, so they change on
// every refresh; the errors arrive unchanged and rewrite the same payload.
struct RefreshRows {
    const char* query;
    std::vector<Json> rows;
};

std::vector<RefreshRows> refresh_rows(const std::string& status)
{
    const std::string time = fresh_timestamp();
    RefreshRows statuses { kUpsert, { Json { status, time } } };
    RefreshRows connections { kCacheConnection, {} };
    for (const char* provider : { "monday", "casebook", "google" })
        connections.rows.push_back(
            { provider, Json { { "provider", provider }, { "status", "connected" } }.dump(), time });
    RefreshRows errors { kCacheError, {} };
    for (const char* id : { "e1", "e2" })
        errors.rows.push_back({ id, "google", "error", "token expired", Json { { "id", id } }.dump(), kTimestamp });
    return { std::move(statuses), std::move(connections), std::move(errors) };
}

void report_refresh_percentiles(benchmark::State& state, std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

// The refresh's writes through the bridge as the cache store sends them: the
// three chains started together, each statement of a chain after the one
// before has answered. Time from the first write sent to the last answered.
void BM_RefreshWrites_Bridge(benchmark::State& state)
{
    BenchDatabase& db = database();
    const std::string status = status_payload();
    std::vector<double> micros;
    for (auto _ : state) {
        const std::vector<RefreshRows> chains = refresh_rows(status);
        std::promise<void> finished;
        std::atomic<int> left = static_cast<int>(chains.size());
        std::atomic<bool> failed = false;
        const auto start = Clock::now();
        for (const RefreshRows& chain : chains) {
            auto step = std::make_shared<std::function<void(size_t)>>();
            *step = [&, step](size_t i) {
                db.execute_then(chain.query, chain.rows[i], [&, step, i](const varnholt::Answer& answer) {
                    if (!answer.ok)
                        failed = true;
                    if (answer.ok && i + 1 < chain.rows.size()) {
                        (*step)(i + 1);
                        return;
                    }
                    if (--left == 0)
                        finished.set_value();
                    *step = nullptr;
                });
            };
            (*step)(0);
        }
        finished.get_future().wait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (failed)
            state.SkipWithError("a write failed");
    }
    report_refresh_percentiles(state, std::move(micros));
}

// The floor under it: the same six statements on one plain connection of the
// calling thread, one after the other, with SQLite's `synchronous` setting as
// the argument: 1 (NORMAL, what the module uses) or 2 (FULL, SQLite's default,
// which flushes the log to disk at every commit).
void BM_RefreshWrites_Direct(benchmark::State& state)
{
    DirectConnection connection(database().file(), static_cast<int>(state.range(0)));
    const std::string status = status_payload();
    std::map<const char*, sqlite3_stmt*> statements;
    for (const char* query : { kUpsert, kCacheConnection, kCacheError })
        statements[query] = connection.prepare(query);
    std::vector<double> micros;
    for (auto _ : state) {
        const std::vector<RefreshRows> chains = refresh_rows(status);
        const auto start = Clock::now();
        for (const RefreshRows& chain : chains) {
            sqlite3_stmt* statement = statements.at(chain.query);
            for (const Json& row : chain.rows) {
                for (size_t i = 0; i < row.size(); ++i) {
                    const std::string& text = row[i].get_ref<const std::string&>();
                    sqlite3_bind_text(statement, static_cast<int>(i + 1), text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
                }
                check_step(statement, SQLITE_DONE);
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_refresh_percentiles(state, std::move(micros));
}

BENCHMARK(BM_Upsert_Bridge)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_Upsert_Module)->Threads(1)->UseRealTime();
BENCHMARK(BM_Upsert_Direct)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_ErrorInsert_Module)->UseRealTime();
BENCHMARK(BM_ErrorInsert_Direct)->UseRealTime();
BENCHMARK(BM_ErrorUpsert_Module)->UseRealTime();
BENCHMARK(BM_ErrorUpsert_Direct)->UseRealTime();
BENCHMARK(BM_Select_Bridge)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_Select_Direct)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_RefreshWrites_Bridge)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshWrites_Direct)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
