#include "cache/bridge/Connection.h"

#include "cache/bridge/SqlErrors.h"

namespace varnholt {
namespace {

std::string error_of(sqlite3* db, int code)
{
    // A failed open may leave no handle at all (out of memory).
    if (!db)
        return sql_errors::database(code, sqlite3_errstr(code));
    return sql_errors::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

SqlitePtr open_handle(const std::filesystem::path& file, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &raw, flags, nullptr);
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

} // namespace

void Connection::create_file(const std::filesystem::path& file)
{
    SqlitePtr db = open_handle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    exec(db.get(), "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
}

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file)
{
    // NOMUTEX: the pool hands a connection to one caller at a time.
    SqlitePtr db = open_handle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Deleted rows are overwritten, not merely unlinked: a removed session
    // must not stay readable in free pages of the file.
    exec(db.get(), "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON");

    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db.get(), "SELECT 1", -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr ping(raw);
    if (rc != SQLITE_OK)
        throw SqlFailure(error_of(db.get(), rc));
    return std::unique_ptr<Connection>(new Connection(std::move(db), std::move(ping)));
}

Connection::Connection(SqlitePtr db, StatementPtr ping)
    : m_db(std::move(db))
    , m_ping(std::move(ping))
{
    sqlite3_update_hook(
        m_db.get(),
        [](void* self, int operation, const char*, const char*, sqlite3_int64) {
            if (operation == SQLITE_DELETE)
                static_cast<Connection*>(self)->m_deleted = true;
        },
        this);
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

sqlite3_stmt* Connection::prepare(const std::string& sql)
{
    if (sqlite3_stmt* cached = m_statements.find(sql)) {
        sqlite3_reset(cached);
        sqlite3_clear_bindings(cached);
        return cached;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK)
        fail();
    if (!statement)
        return nullptr;
    // Running only the first of several statements would drop the rest
    // silently; a tail of whitespace and comments prepares to nothing.
    if (tail && *tail) {
        sqlite3_stmt* next = nullptr;
        const int tail_rc = sqlite3_prepare_v2(m_db.get(), tail, -1, &next, nullptr);
        StatementPtr rest(next);
        if (tail_rc != SQLITE_OK || rest)
            throw SqlFailure(sql_errors::multiple_statements());
    }
    return m_statements.insert(sql, std::move(statement));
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
    return error_of(m_db.get(), sqlite3_errcode(m_db.get()));
}

void Connection::fail() const
{
    throw SqlFailure(last_error());
}

} // namespace varnholt
