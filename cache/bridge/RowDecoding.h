#pragma once

#include "host/dispatch/Json.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// Result column names as SQLite reports them (alias, else column name).
// Read after the first step: a cached statement may be re-prepared by it.
std::vector<std::string> column_names(sqlite3_stmt* statement);

// The bytes `text` takes in the answer as a JSON string, quotes and escapes
// included (a NUL takes six).
std::size_t json_string_size(std::string_view text);

// The bytes the current row's values take in the answer that is sent (a
// number counts as the longest one), and at most how many the host holds for
// the row until the answer has gone: the row as decoded (JsonFootprint), its
// slot in the answer, and its text; measured without decoding them.
struct RowSize {
    std::size_t sent = 0;
    std::size_t held = 0;
};
RowSize measure_row(sqlite3_stmt* statement);

// The current row as one object, each value by its storage class: INTEGER
// as an integer, REAL as a number (infinite gives null), TEXT as a string
// (invalid UTF-8 gives null), BLOB as an array of bytes, NULL as null. A
// repeated name keeps the first position and the last value.
Json decode_row(sqlite3_stmt* statement, const std::vector<std::string>& names);

} // namespace varnholt
