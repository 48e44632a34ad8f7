#pragma once

#include "cache/bridge/SqlLimits.h"
#include "cache/bridge/SqliteHandles.h"
#include "cache/bridge/StatementAuthorizer.h"
#include "cache/bridge/StatementCache.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace varnholt {

// One SQLite connection of a pool, used by one statement at a time.
class Connection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kStatementCacheSize = 100;
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr std::chrono::milliseconds kStatementTimeout = std::chrono::seconds(10);

    // Creates a new database file in write-ahead-log mode with foreign keys
    // on. Throws SqlFailure with the database error.
    static void create_file(const std::filesystem::path& file);
    // Opens an existing file read-write (never creating it), with foreign
    // keys on, commits synced at checkpoints only (synchronous NORMAL), the
    // busy timeout and extended result codes, confined to its own file: no
    // attached databases, no `vacuum into`, only harmless pragmas and
    // functions (StatementAuthorizer), defensive mode, within the bounds of
    // SqlLimits (the file at most its share of `max_database_bytes`). `vfs`
    // names the SQLite file system its files go through (nullptr: the
    // platform's own). Throws SqlFailure.
    static std::unique_ptr<Connection> open(const std::filesystem::path& file,
        std::chrono::milliseconds statement_timeout = kStatementTimeout,
        std::int64_t max_database_bytes = sql_limits::kMaxDatabaseBytes, const char* vfs = nullptr);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db.get(); }
    Clock::time_point opened_at() const { return m_opened_at; }

    // A statement ready to run: one kept in the cache, or, for a text too
    // long to keep, one that lives as long as this object.
    class Prepared {
    public:
        sqlite3_stmt* get() const { return m_statement; }
        explicit operator bool() const { return m_statement != nullptr; }

    private:
        friend class Connection;
        sqlite3_stmt* m_statement = nullptr;
        StatementPtr m_owned;
    };

    // The prepared statement for `sql`, reused when the same text ran on this
    // connection before; empty when the text holds no statement (only
    // whitespace or comments). Throws SqlFailure, also for a text that
    // holds more than one statement.
    Prepared prepare(const std::string& sql);
    // Starts the time a statement may run before it is interrupted. A
    // statement run again (prepared anew, or after the log was folded)
    // spends what is left of it.
    void start_statement();
    // Around one run of the statement: SQLite may not prepare it again by
    // itself in between.
    void begin_run();
    void end_run();
    // Whether the running statement failed because SQLite had to prepare it
    // again (the schema changed since it was kept). Its text is then
    // forgotten and prepared anew, where its program is measured.
    bool prepared_again() const;
    void forget(const std::string& sql);
    // Whether the running statement must stop now (its time is up, or it was
    // interrupted); marks the statement as timed out.
    bool must_stop();
    // Throws the statement's time-out failure once its time is up.
    void fail_if_out_of_time();
    // Stops the running statement and every later one, from any thread; they
    // fail as interrupted. For closing: the connection is of no further use.
    void interrupt();
    // Proves that the connection still answers.
    bool ping();
    // Rolls back a transaction that a statement opened and left open, so
    // the connection cannot keep the write lock while it sits in the pool.
    void end_open_transaction();
    // After a statement that deleted rows, folds the write-ahead log into
    // the file and empties it, so the deleted rows leave no copy on disk.
    void fold_log_after_delete();
    // Folds the whole log into the file so that the next commit starts it
    // again, waiting for readers to leave it as long as a busy writer waits.
    void fold_log();

    // The database error of the last failed call on this connection.
    std::string last_error() const;
    [[noreturn]] void fail() const;

private:
    Connection(SqlitePtr db, StatementPtr ping, std::chrono::milliseconds statement_timeout);
    static int check_deadline(void* self);
    static int retry_when_busy(void* self, int attempt);

    // Before m_db: SQLite calls it until the handle closes.
    StatementAuthorizer m_authorizer;
    SqlitePtr m_db;
    // Declared after m_db so statements are finalised before it closes.
    StatementPtr m_ping;
    StatementCache m_statements { kStatementCacheSize };
    Clock::time_point m_opened_at = Clock::now();
    const std::chrono::milliseconds m_statement_timeout;
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_timed_out = false;
    std::atomic<bool> m_interrupted = false;
    // When the current wait for another connection's lock began.
    Clock::time_point m_busy_since;
    // While the log is folded: when waiting for readers ends.
    Clock::time_point m_wait_until = Clock::time_point::max();
    bool m_deleted = false;
};

} // namespace varnholt
