#include "cache/bridge/Connection.h"

#include "cache/bridge/SqlErrors.h"
#include "cache/bridge/Utf8Path.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace varnholt {
namespace {

std::string error_of(sqlite3* db, int code)
{
    // A failed open may leave no handle at all (out of memory).
    if (!db)
        return sql_errors::database(code, sqlite3_errstr(code));
    return sql_errors::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

SqlitePtr open_handle(const std::filesystem::path& file, int flags, const char* vfs = nullptr)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8_text(file).c_str(), &raw, flags, vfs);
    SqlitePtr db(raw);
    if (db)
        sqlite3_extended_result_codes(db.get(), 1);
    if (rc != SQLITE_OK)
        throw SqlFailure(error_of(db.get(), rc));
    return db;
}

void exec(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SqlFailure(error_of(db, rc));
}

// The clock is looked at wherever a program jumps back: a single function
// call on a value of the largest size may take most of a second.
constexpr int kDeadlineCheckSteps = 1;

// Why `sql`'s program may not run: more instructions than the bound, or
// function calls that together may cost more than may pass between two looks
// at the clock (each instruction runs at most once between them). The text
// has just prepared, so listing its program prepares too; should it not,
// the statement is refused all the same.
std::optional<std::string> program_refused(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    const std::string listing = "EXPLAIN " + sql;
    if (sqlite3_prepare_v2(db, listing.c_str(), static_cast<int>(listing.size()), &raw, nullptr) != SQLITE_OK)
        return sql_errors::statement_too_complex(sql_limits::kMaxProgramInstructions);
    StatementPtr statement(raw);
    int instructions = 0;
    int cost_ms = 0;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (++instructions > sql_limits::kMaxProgramInstructions)
            return sql_errors::statement_too_complex(sql_limits::kMaxProgramInstructions);
        // A call's operand names the function as "name(arguments)".
        const auto* operand = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 5));
        const std::string_view opcode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
        if (!operand || !(opcode == "Function" || opcode == "PureFunc" || opcode.starts_with("Agg")))
            continue;
        const std::string_view call(operand);
        cost_ms += StatementAuthorizer::cost_ms(call.substr(0, call.find('('))).value_or(0);
    }
    if (cost_ms > StatementAuthorizer::kMaxCostBetweenChecksMs)
        return sql_errors::statement_too_costly(StatementAuthorizer::kMaxCostBetweenChecksMs);
    return std::nullopt;
}

} // namespace

void Connection::create_file(const std::filesystem::path& file)
{
    SqlitePtr db = open_handle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // The user's alone, before anything is written; SQLite gives the side
    // files the database file's permissions.
    std::error_code error;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    if (error)
        throw SqlFailure(sql_errors::database(SQLITE_PERM, error.message()));
    // Another program started at the same time may be making the same file:
    // changing the journal mode while it reads answers busy at once, without
    // the busy handler, so the change is tried again until the other is done.
    const auto until = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc;
    while (((rc = sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr)) & 0xff) == SQLITE_BUSY
        && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rc != SQLITE_OK)
        throw SqlFailure(error_of(db.get(), rc));
}

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file,
    std::chrono::milliseconds statement_timeout, std::int64_t max_database_bytes, const char* vfs)
{
    // NOMUTEX: the pool hands a connection to one caller at a time.
    SqlitePtr db = open_handle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
    // For the set-up below; the connection then waits with its own pauses.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Deleted rows are overwritten, not merely unlinked: a removed session
    // must not stay readable in free pages of the file.
    exec(db.get(), "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON");
    // With the write-ahead log, NORMAL syncs at checkpoints instead of at
    // every commit: a crash of the program still loses nothing and the file
    // stays whole, only a power loss may take back the last few commits. A
    // flush per commit cost milliseconds per statement, and the console
    // writes its cache one statement at a time while the operator waits.
    exec(db.get(), "PRAGMA synchronous = NORMAL");
    if (sql_limits::apply_connection_limits(db.get(), max_database_bytes) != SQLITE_OK)
        throw SqlFailure(error_of(db.get(), sqlite3_errcode(db.get())));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db.get(), "SELECT 1", -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr ping(raw);
    if (rc != SQLITE_OK)
        throw SqlFailure(error_of(db.get(), rc));
    auto connection = std::unique_ptr<Connection>(new Connection(std::move(db), std::move(ping), statement_timeout));
    sqlite3_progress_handler(connection->handle(), kDeadlineCheckSteps, check_deadline, connection.get());
    // Last: the host's own settings above are not the page's.
    connection->m_authorizer.install(connection->handle());
    return connection;
}

Connection::Connection(SqlitePtr db, StatementPtr ping, std::chrono::milliseconds statement_timeout)
    : m_db(std::move(db))
    , m_ping(std::move(ping))
    , m_statement_timeout(statement_timeout)
{
    sqlite3_update_hook(
        m_db.get(),
        [](void* self, int operation, const char*, const char*, sqlite3_int64) {
            if (operation == SQLITE_DELETE)
                static_cast<Connection*>(self)->m_deleted = true;
        },
        this);
    sqlite3_busy_handler(m_db.get(), retry_when_busy, this);
}

int Connection::retry_when_busy(void* data, int attempt)
{
    using namespace std::chrono_literals;
    // The writers that hold the lock are mostly this program's own, for tens
    // of microseconds each: SQLite's own timeout handler would sleep at least
    // a millisecond per retry, so the first pauses are short, growing for a
    // writer that keeps the lock longer. The wait ends after the busy timeout.
    static constexpr std::chrono::microseconds kPauses[] = { 20us, 50us, 100us, 200us, 500us, 1ms, 2ms, 5ms };
    auto* self = static_cast<Connection*>(data);
    if (self->m_interrupted.load(std::memory_order_relaxed))
        return 0;
    const auto now = Clock::now();
    if (attempt == 0)
        self->m_busy_since = now;
    const auto left
        = std::min(self->m_busy_since + std::chrono::milliseconds(kBusyTimeoutMs), self->m_wait_until) - now;
    if (left <= Clock::duration::zero())
        return 0;
    const auto pause = kPauses[std::min<std::size_t>(static_cast<std::size_t>(attempt), std::size(kPauses) - 1)];
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    return 1;
}

void Connection::fold_log_after_delete()
{
    if (!m_deleted)
        return;
    m_deleted = false;
    // The log still holds the pages as they were before the delete. Folding
    // it into the file (where the delete has overwritten the rows) and
    // truncating it leaves no copy. A reader that keeps the log busy makes
    // this a no-op; the next delete tries again. Through the C interface, so
    // that no statement policy of the page's SQL applies to it.
    sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void Connection::fold_log()
{
    // Writers that keep coming each read the log while they wait for the
    // lock, so it may never be free to start again from its beginning and
    // grows until it is full. Folding all of it and waiting, as a busy
    // writer waits, until no reader is left in it lets the next commit start
    // it again. Another connection's checkpoint answers busy at once,
    // without the busy handler. The wait ends by the statement's deadline.
    m_wait_until = std::min(m_deadline, Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs));
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        if ((rc & 0xff) != SQLITE_BUSY || !retry_when_busy(this, attempt))
            break;
    }
    m_wait_until = Clock::time_point::max();
}

void Connection::start_statement()
{
    m_timed_out = false;
    m_deadline = Clock::now() + m_statement_timeout;
}

void Connection::begin_run()
{
    m_authorizer.begin_run();
}

void Connection::end_run()
{
    m_authorizer.end_run();
}

bool Connection::prepared_again() const
{
    return m_authorizer.refused_reprepare();
}

void Connection::forget(const std::string& sql)
{
    m_statements.erase(sql);
}

int Connection::check_deadline(void* data)
{
    return static_cast<Connection*>(data)->must_stop() ? 1 : 0;
}

bool Connection::must_stop()
{
    if (m_interrupted.load(std::memory_order_relaxed))
        return true;
    if (Clock::now() < m_deadline)
        return false;
    m_timed_out = true;
    return true;
}

void Connection::fail_if_out_of_time()
{
    if (must_stop())
        throw SqlFailure(m_timed_out ? sql_errors::statement_timed_out(m_statement_timeout.count())
                                     : sql_errors::database(SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT)));
}

void Connection::interrupt()
{
    m_interrupted = true;
    sqlite3_interrupt(m_db.get());
}

Connection::Prepared Connection::prepare(const std::string& sql)
{
    Prepared prepared;
    if (sqlite3_stmt* cached = m_statements.find(sql)) {
        sqlite3_reset(cached);
        sqlite3_clear_bindings(cached);
        prepared.m_statement = cached;
        return prepared;
    }
    const bool kept = sql.size() <= sql_limits::kMaxCachedStatementBytes;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    m_authorizer.begin_prepare();
    struct EndPrepare {
        StatementAuthorizer& authorizer;
        ~EndPrepare() { authorizer.end_prepare(); }
    } end_prepare { m_authorizer };
    const int rc = sqlite3_prepare_v3(m_db.get(), sql.c_str(), -1, kept ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
    StatementPtr statement(raw);
    // A pragma's program is SQLite's own, its loops included, with no
    // expression of the page's in it.
    const bool bounded = !m_authorizer.prepared_pragma() && !sqlite3_stmt_isexplain(raw);
    if (rc != SQLITE_OK)
        fail();
    if (!statement)
        return prepared;
    // Running only the first of several statements would drop the rest
    // silently; a tail of whitespace and comments prepares to nothing.
    if (tail && *tail) {
        sqlite3_stmt* next = nullptr;
        const int tail_rc = sqlite3_prepare_v2(m_db.get(), tail, -1, &next, nullptr);
        StatementPtr rest(next);
        if (tail_rc != SQLITE_OK || rest)
            throw SqlFailure(sql_errors::multiple_statements());
    }
    // A statement that only lists a program runs none of it.
    if (bounded)
        if (auto refused = program_refused(m_db.get(), sql))
            throw SqlFailure(std::move(*refused));
    if (kept) {
        prepared.m_statement = m_statements.insert(sql, std::move(statement));
    } else {
        prepared.m_statement = statement.get();
        prepared.m_owned = std::move(statement);
    }
    return prepared;
}

bool Connection::ping()
{
    const int rc = sqlite3_step(m_ping.get());
    sqlite3_reset(m_ping.get());
    return rc == SQLITE_ROW;
}

void Connection::end_open_transaction()
{
    if (!sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string Connection::last_error() const
{
    if (m_timed_out && sqlite3_errcode(m_db.get()) == SQLITE_INTERRUPT)
        return sql_errors::statement_timed_out(m_statement_timeout.count());
    return error_of(m_db.get(), sqlite3_errcode(m_db.get()));
}

void Connection::fail() const
{
    throw SqlFailure(last_error());
}

} // namespace varnholt
