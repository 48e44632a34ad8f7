/*
 * Ties SQLite handles to unique_ptr, so leaving a scope by return or exception releases them.
 */
#pragma once

#include <sqlite3.h>

#include <memory>

namespace varnholt {

struct SqliteCloser {
    // With statements still open, close_v2 defers the closing until the last is finalized.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

} // namespace varnholt
