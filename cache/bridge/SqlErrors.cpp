/*
 * Builds the texts for the database module's failures, plus two lines meant for standard error.
 * The functions share no state: each one copies its arguments into a new string, which stays valid
 * after the viewed texts are gone. Throwing or printing the result is left to the caller, as
 * run_select does when it wraps one in SqlFailure.
 */
#include "cache/bridge/SqlErrors.h"

#include <algorithm>

namespace varnholt::sql_errors {

// Code 2067 with "UNIQUE constraint failed: t.a" gives "error returned from database: (code: 2067)
// UNIQUE constraint failed: t.a".
std::string database(int extended_code, std::string_view message)
{
    return "error returned from database: (code: " + std::to_string(extended_code) + ") " + std::string(message);
}

std::string not_loaded(std::string_view db)
{
    return "database " + std::string(db) + " not loaded";
}

std::string pool_timed_out()
{
    return "pool timed out while waiting for an open connection";
}

std::string pool_closed()
{
    return "attempted to acquire a connection on a closed pool";
}

std::string invalid_connection_url(std::string_view db)
{
    return "invalid connection url: " + std::string(db);
}

std::string unsafe_file_name(std::string_view db)
{
    // In an SQLite URI file name '?' starts the parameters and '%' an escape, while -wal, -shm and
    // -journal end the names of SQLite's own side files.
    return "invalid database file name in " + std::string(db)
        + ": expected a plain file name inside the configuration directory"
          " (no path separators, no \"..\", none of ':', '?', '%', not ending in -wal, -shm or -journal)";
}

std::string config_dir_unknown(std::string_view detail)
{
    return "cannot determine the configuration directory: " + std::string(detail);
}

std::string config_dir_not_created(std::string_view dir, std::string_view detail)
{
    return "cannot create the configuration directory " + std::string(dir) + ": " + std::string(detail);
}

std::string named_parameter(std::string_view parameter)
{
    return "named parameter " + std::string(parameter) + " is not supported; use ?, ?N or $N";
}

// SQLite refuses ?0 by itself while preparing, but accepts $0 as a parameter name.
std::string parameter_zero(std::string_view parameter)
{
    return "parameter " + std::string(parameter) + " is out of range; parameters are numbered from 1";
}

std::string multiple_statements()
{
    return "the query holds more than one statement; send one statement per call";
}

std::string statement_timed_out(long long milliseconds)
{
    return "statement interrupted: still running after " + std::to_string(milliseconds) + " ms";
}

// The limit itself is still allowed by this wording: with 96, a program of 97 instructions is the
// first one too long.
std::string statement_too_complex(int limit)
{
    return "statement too complex: its program has more than " + std::to_string(limit)
        + " instructions; send simpler statements";
}

std::string statement_too_costly(int budget_ms)
{
    return "statement too costly: its functions may take more than " + std::to_string(budget_ms)
        + " ms between two looks at the clock; send simpler statements";
}

// run_select throws this when a further row arrives while `limit` rows are already held, so a
// result of exactly `limit` rows is still answered.
std::string too_many_rows(std::size_t limit)
{
    return "result too large: more than " + std::to_string(limit) + " rows";
}

// The size compared is that of the JSON text to be sent, counted from 2 for the array's brackets;
// a total equal to the limit passes.
std::string result_too_large(std::size_t limit)
{
    return "result too large: more than " + std::to_string(limit) + " bytes";
}

// Unlike result_too_large, this depends on what other calls hold at the moment, so the same query
// can succeed later.
std::string answers_in_flight(std::size_t limit)
{
    return "busy: the answers being built pass " + std::to_string(limit) + " bytes; try again";
}

std::string too_many_databases(std::size_t limit)
{
    return "too many databases: at most " + std::to_string(limit)
        + " names can be loaded; load a name already loaded instead";
}

std::string reserved_file_name(std::string_view db)
{
    return "invalid database file name in " + std::string(db)
        + ": the file system reads it as another file or a device"
          " (a trailing dot or space, a short name with '~', or a device name such as CON, NUL or COM1)";
}

// SQLite can answer a journal mode change it did not make with the mode still in force instead of
// an error, hence `mode` in the text.
std::string not_wal(std::string_view file, std::string_view mode)
{
    return "cannot put the database " + std::string(file) + " into write-ahead-log mode (it stays in \""
        + std::string(mode) + "\" mode)";
}

std::string not_moved_aside(std::string_view file, std::string_view target, std::string_view detail)
{
    return "the database file " + std::string(file) + " is damaged and could not be moved to " + std::string(target)
        + ": " + std::string(detail);
}

std::string older_copy_removed(std::string_view copy)
{
    return "varnholt: the older copy aside " + std::string(copy) + " was removed to make room for a newer one";
}

std::string moved_aside(std::string_view file, int code, std::string_view message, std::string_view target)
{
    // One line: an integrity report spans several.
    std::string detail(message);
    // Swaps one character for another, so "a\nb" becomes "a b"; only `message` is treated this
    // way, `file` and `target` go in as given.
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    return "varnholt: the cache database " + std::string(file) + " is damaged (code: " + std::to_string(code) + ") "
        + detail + "; it was moved to " + std::string(target) + " and a fresh one was created";
}

} // namespace varnholt::sql_errors
