/*
 * Reads the current row of a stepped statement in two independent ways: measure_row adds up its
 * cost from column types and contents, and decode_row builds the JSON object. Both look at the
 * storage class before reading a value, because SQLite's accessors can convert a column in place.
 * Neither steps the statement, so a row can be measured first and decoded afterwards. column_names
 * supplies the keys that decode_row pairs with columns by position.
 */
#include "cache/bridge/RowDecoding.h"

#include "host/dispatch/JsonFootprint.h"
#include "host/text/Utf8.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace varnholt {
namespace {

Json decode_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
        const double real = sqlite3_column_double(statement, column);
        return std::isfinite(real) ? Json(real) : Json(nullptr);
    }
    case SQLITE_TEXT: {
        // The text is fetched before its length, so the length is that of the UTF-8 form just
        // returned, embedded NULs included.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const std::string_view view(
            text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        // A string holding invalid UTF-8 would make a strict JSON dump throw, so the whole value
        // gives way to null.
        return utf8::is_valid(view) ? Json(std::string(view)) : Json(nullptr);
    }
    case SQLITE_BLOB: {
        // SQLite gives a null pointer for an empty blob; size is then 0, the loop never reads it
        // and the result is an empty array.
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(size);
        for (std::size_t i = 0; i < size; ++i)
            array.push_back(bytes[i]);
        return array;
    }
    default:
        return nullptr;
    }
}

} // namespace

std::vector<std::string> column_names(sqlite3_stmt* statement)
{
    const int count = sqlite3_column_count(statement);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column) {
        const char* name = sqlite3_column_name(statement, column);
        // A member name must be text the answer can carry.
        names.push_back(utf8::replace_invalid_per_byte(name ? name : ""));
    }
    return names;
}

std::size_t json_string_size(std::string_view text)
{
    // Starts from the raw bytes plus two quotes, then adds only what escaping costs: `a"b` is 3 +
    // 2 + 1 = 6, and a lone byte 0x01 is 1 + 2 + 5 = 8.
    std::size_t size = text.size() + 2;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 1;
        else if (c < 0x20)
            size += 5; // \u00XX
    }
    return size;
}

RowSize measure_row(sqlite3_stmt* statement)
{
    std::size_t size = 2;
    const int count = sqlite3_column_count(statement);
    // The row's slot in the answer's array (which may take twice its room
    // as it grows) and the row's object.
    std::size_t held = 2 * sizeof(Json) + json_footprint::object(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column) {
        const char* name = sqlite3_column_name(statement, column);
        held += json_footprint::member_name(name ? std::strlen(name) : 0);
        // The type first: asking a number for its length would turn it into text.
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            size += json_string_size({ text ? text : "", length });
            held += json_footprint::string_value(length);
            break;
        }
        case SQLITE_BLOB: {
            // Each byte as its decimal digits, with commas between.
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            // Two brackets and the commas, then the digits below: bytes 7, 42, 200 give 2 + 2 + 1
            // + 2 + 3 = 10, the length of `[7,42,200]`. The check on length keeps an empty blob
            // from wrapping below zero.
            size += 2 + (length > 0 ? length - 1 : 0);
            for (std::size_t i = 0; i < length; ++i)
                size += 1 + (bytes[i] >= 10) + (bytes[i] >= 100);
            held += json_footprint::array(length);
            break;
        }
        default:
            // The longest number JSON writes, or null.
            size += 24;
        }
    }
    return { size, held + size };
}

Json decode_row(sqlite3_stmt* statement, const std::vector<std::string>& names)
{
    Json row = Json::object();
    // The names, not the statement, set how many columns are read, so they must list this
    // statement's columns in order.
    for (std::size_t column = 0; column < names.size(); ++column)
        row[names[column]] = decode_value(statement, static_cast<int>(column));
    return row;
}

} // namespace varnholt
