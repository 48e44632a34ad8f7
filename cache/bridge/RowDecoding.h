#pragma once

#include "host/dispatch/Json.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

namespace varnholt {

// Result column names as SQLite reports them (alias, else column name).
// Read after the first step: a cached statement may be re-prepared by it.
std::vector<std::string> column_names(sqlite3_stmt* statement);

// About how many bytes the current row's values take in the answer's JSON,
// without decoding them.
std::size_t encoded_row_size(sqlite3_stmt* statement);

// The current row as one object, each value by its storage class: INTEGER
// as an integer, REAL as a number (infinite gives null), TEXT as a string
// (invalid UTF-8 gives null), BLOB as an array of bytes, NULL as null. A
// repeated name keeps the first position and the last value.
Json decode_row(sqlite3_stmt* statement, const std::vector<std::string>& names);

} // namespace varnholt
