#pragma once

#include "host/dispatch/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// Bounds on what one page message may make the host hold and walk through.
// As large as the largest value the database module keeps or answers, so the
// page can write back whatever it read; floods are bounded by the bytes of
// calls in flight, not here.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr int kMaxMessageDepth = 64;
// A read value costs tens of times its text (`[{},{},…]` about 20), so the
// count of values is bounded too. Room for a statement bound in full (SQLite
// takes at most 32,766 parameters) with records of several members each, or a
// list of tens of thousands of records; a call at the bound holds ~20 MB.
inline constexpr std::size_t kMaxMessageValues = 256 * 1024;

// A page's message as the host read it: `{"cmd", "args", "options", "key"}`
// in JSON text. Exactly one of `parts` (what could be read) and `error`
// (why the text could not be read) is set.
struct PageMessage {
    struct Parts {
        std::string command;
        Json args = Json::object();
        // Empty when the message carries none, which no launch key matches.
        std::string key;
        // A readable message with no command name; answered only when the key
        // is right.
        bool command_missing = false;
    };
    std::optional<Parts> parts;
    std::optional<std::string> error;
};

// Reads one message. A string escape holding half a surrogate pair (which
// JSON.stringify writes for a lone UTF-16 surrogate) reads as U+FFFD, so
// such text reaches the command instead of failing the whole call.
PageMessage read_page_message(std::string_view text);

} // namespace varnholt
