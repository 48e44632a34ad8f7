#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// Every message text that the `sql` module answers, in one place.
namespace varnholt {

// A failure inside the module; its message is one of the texts below. The
// module's command handlers turn it into the bridge's failure.
class SqlFailure : public std::runtime_error {
public:
    explicit SqlFailure(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

namespace sql_errors {

// "error returned from database: (code: {code}) {message}", with SQLite's
// extended result code and its own message text.
std::string database(int extended_code, std::string_view message);
std::string not_loaded(std::string_view db);
std::string pool_timed_out();
std::string pool_closed();
std::string invalid_connection_url(std::string_view db);

// Texts of failures the page cannot normally cause.
std::string unsafe_file_name(std::string_view db);
std::string config_dir_unknown(std::string_view detail);
std::string config_dir_not_created(std::string_view dir, std::string_view detail);
std::string named_parameter(std::string_view parameter);
std::string parameter_zero(std::string_view parameter);
std::string multiple_statements();
std::string statement_timed_out(long long milliseconds);
std::string statement_too_complex(int limit);
std::string statement_too_costly(int budget_ms);
std::string too_many_rows(std::size_t limit);
std::string result_too_large(std::size_t limit);
std::string answers_in_flight(std::size_t limit);
std::string too_many_databases(std::size_t limit);
std::string reserved_file_name(std::string_view db);
std::string not_wal(std::string_view file, std::string_view mode);
std::string not_moved_aside(std::string_view file, std::string_view target, std::string_view detail);

// The line on standard error when a damaged database was replaced.
std::string moved_aside(std::string_view file, int code, std::string_view message, std::string_view target);
// The line on standard error when an older copy aside gives its room to a newer one.
std::string older_copy_removed(std::string_view copy);

} // namespace sql_errors
} // namespace varnholt
