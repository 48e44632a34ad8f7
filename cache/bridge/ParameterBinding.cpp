/*
 * Turns a JSON array into SQLite bindings in two passes. The first reads the parameter names from
 * the prepared statement and works out an element number for each, throwing on a name it cannot
 * place. The second walks those numbers in SQLite's order and binds each value by its JSON type
 * until an element is missing.
 */
#include "cache/bridge/ParameterBinding.h"

#include "cache/bridge/SqlErrors.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace varnholt {
namespace {

constexpr std::size_t kBeyondAnyList = std::numeric_limits<std::size_t>::max();

// The element number a numbered parameter asks for; saturates, since a huge
// number only means an element that does not exist.
std::optional<std::size_t> parameter_number(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::size_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tested before multiplying, so that number * 10 + 9 still fits: with 64 bits,
        // 1844674407370955160 may take another digit and anything larger saturates.
        if (number > (kBeyondAnyList - 9) / 10)
            return kBeyondAnyList;
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    return number;
}

// Element numbers (from 1) per parameter, in SQLite's parameter order.
std::vector<std::size_t> element_numbers(sqlite3_stmt* statement)
{
    // SQLite answers the highest index, not how many parameters are written: for `?3` alone it is
    // 3, and indexes 1 and 2 have no name, so they are numbered as bare ones.
    const int count = sqlite3_bind_parameter_count(statement);
    std::vector<std::size_t> numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    std::size_t last_bare = 0;
    for (int index = 1; index <= count; ++index) {
        const char* raw_name = sqlite3_bind_parameter_name(statement, index);
        if (!raw_name) {
            // Only nameless parameters move this counter: in `$2, ?` the second one takes element
            // 1.
            numbers.push_back(++last_bare);
            continue;
        }
        const std::string_view name(raw_name);
        std::optional<std::size_t> number;
        if (name.front() == '?' || name.front() == '$')
            number = parameter_number(name.substr(1));
        if (!number)
            throw SqlFailure(sql_errors::named_parameter(name));
        if (*number == 0)
            throw SqlFailure(sql_errors::parameter_zero(name));
        numbers.push_back(*number);
    }
    return numbers;
}

// SQLITE_STATIC binds the text in place, SQLITE_TRANSIENT binds a copy.
int bind_text(sqlite3_stmt* statement, int index, std::string_view text, sqlite3_destructor_type keep)
{
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), keep, SQLITE_UTF8);
}

int bind_value(sqlite3_stmt* statement, int index, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return sqlite3_bind_null(statement, index);
    case Json::value_t::string:
        return bind_text(statement, index, value.get_ref<const std::string&>(), SQLITE_STATIC);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Integers go through double too, so beyond 2^53 they may round: 9007199254740993 is bound
        // as 9007199254740992.
        return sqlite3_bind_double(statement, index, value.get<double>());
    case Json::value_t::boolean:
        return bind_text(statement, index, value.get<bool>() ? "true" : "false", SQLITE_STATIC);
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        // The dumped text is a temporary that is gone after this call, so SQLite must copy it;
        // replace keeps invalid UTF-8 from throwing.
        return bind_text(
            statement, index, value.dump(-1, ' ', false, Json::error_handler_t::replace), SQLITE_TRANSIENT);
    }
    return sqlite3_bind_null(statement, index);
}

} // namespace

void bind_parameters(sqlite3_stmt* statement, const Json& values)
{
    const std::vector<std::size_t> numbers = element_numbers(statement);
    const std::size_t available = values.is_array() ? values.size() : 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Later parameters are skipped even when their element exists: `$3, $1` with one value
        // binds neither.
        if (numbers[i] > available)
            return;
        const int index = static_cast<int>(i) + 1;
        const int rc = bind_value(statement, index, values[numbers[i] - 1]);
        if (rc != SQLITE_OK) {
            sqlite3* db = sqlite3_db_handle(statement);
            throw SqlFailure(sql_errors::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
        }
    }
}

} // namespace varnholt
