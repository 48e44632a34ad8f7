#include "cache/bridge/SqlLimits.h"

#include "cache/bridge/SqliteHandles.h"
#include "host/dispatch/PageMessage.h"

#include <algorithm>
#include <string>

namespace varnholt::sql_limits {

// The page can send back any value it was given.
static_assert(kMaxMessageBytes == kMaxValueBytes);

void apply_process_limits()
{
    sqlite3_hard_heap_limit64(kHeapLimitBytes);
}

int apply_connection_limits(sqlite3* db, std::int64_t max_database_bytes)
{
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes));
    // A statement arrives inside one page message, so none is longer.
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxMessageBytes));
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // The tokenizer interface hands out and takes code addresses; the
    // authorizer refuses the function too, since a bound value still
    // registers one with the switch off.
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    if (rc != SQLITE_OK)
        return rc;

    // Pages are counted in the file's own page size.
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &raw, nullptr);
    const StatementPtr statement(raw);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(statement.get());
    const std::int64_t page_size = rc == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : 0;
    if (page_size <= 0)
        return rc == SQLITE_ROW ? SQLITE_ERROR : rc;
    // A file already larger keeps its size; SQLite never lowers the bound
    // below the pages in use.
    // The log is folded into the file well before it fills its share.
    const std::int64_t log_bytes = log_and_temp_bytes(max_database_bytes);
    const std::string pragmas
        = "PRAGMA max_page_count = " + std::to_string((max_database_bytes - log_bytes) / page_size)
        + "; PRAGMA journal_size_limit = " + std::to_string(std::min(kMaxJournalBytes, log_bytes / 2))
        + "; PRAGMA wal_autocheckpoint = " + std::to_string(std::min<std::int64_t>(1000, log_bytes / page_size / 4));
    return sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
}

} // namespace varnholt::sql_limits
