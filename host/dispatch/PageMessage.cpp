#include "host/dispatch/PageMessage.h"

#include "host/dispatch/BridgeErrors.h"
#include "host/text/Hex.h"

namespace varnholt {
namespace {

// The code unit of the `\uXXXX` escape at `at`, or -1.
long escaped_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(long unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over the text, before the JSON reader sees it: measures the
// nesting and counts the values outside strings, and rewrites every unpaired
// surrogate escape to `\ufffd` (same length, so positions hold). Returns an
// error text, or none.
std::optional<std::string> prepare(std::string& text)
{
    int depth = 0;
    bool in_string = false;
    // Every value but the first stands after a comma or first in its
    // container, so counting those needs no reader (whose per-value callback
    // costs time quadratic in a list's length).
    std::size_t values = 1;
    bool container_opened = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (container_opened && !is_json_space(c)) {
                container_opened = false;
                values += c != ']' && c != '}';
            }
            values += c == ',';
            if (values > kMaxMessageValues)
                return bridge_errors::message_too_many_values(kMaxMessageValues);
            if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxMessageDepth)
                    return bridge_errors::message_too_deep(kMaxMessageDepth);
                container_opened = true;
            } else if (c == ']' || c == '}') {
                --depth;
            }
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const long unit = escaped_unit(text, i);
            if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
                i += 11;
            } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                text.replace(i + 2, 4, "fffd");
                i += 5;
            } else {
                // Skips the escaped character, so `\"` does not end the string.
                ++i;
            }
        }
    }
    return std::nullopt;
}

} // namespace

PageMessage read_page_message(std::string_view raw)
{
    if (raw.size() > kMaxMessageBytes)
        return { std::nullopt, bridge_errors::message_too_large(raw.size(), kMaxMessageBytes) };
    std::string text(raw);
    if (auto error = prepare(text))
        return { std::nullopt, std::move(error) };

    Json message;
    try {
        message = Json::parse(text);
    } catch (const Json::parse_error& error) {
        // Where, not what: the text itself may not even be valid UTF-8.
        return { std::nullopt, bridge_errors::unreadable_message("not JSON at byte " + std::to_string(error.byte)) };
    } catch (const Json::exception&) {
        // A number too large for a double, for one.
        return { std::nullopt, bridge_errors::unreadable_message("a value out of range") };
    }
    if (!message.is_object())
        return { std::nullopt, bridge_errors::unreadable_message("not an object") };

    PageMessage::Parts parts;
    if (auto key = message.find("key"); key != message.end() && key->is_string())
        parts.key = key->get<std::string>();
    if (auto command = message.find("cmd"); command != message.end() && command->is_string())
        parts.command = command->get<std::string>();
    else
        parts.command_missing = true;
    if (auto args = message.find("args"); args != message.end())
        parts.args = std::move(*args);
    return { std::move(parts), std::nullopt };
}

} // namespace varnholt
