#pragma once

#include <cstddef>

namespace varnholt::platform::page_channel {

// The message that hands a page's web process its end of the channel (one
// file descriptor, no parameters).
inline constexpr const char* kHandOverMessage = "varnholt.page-channel";
// The page's script calls this with (text, done); it answers false when the
// page holds no channel, and the call then takes the script-message path.
inline constexpr const char* kScriptFunction = "__varnholtPageChannel";
// Calls the page sends over the channel: the bridge sends longer ones, whose
// refusal the dispatcher words, by script message.
inline constexpr std::size_t kMaxCallBytes = 16 * 1024 * 1024;
// Answers the host sends back: no bound of the page's making.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024 * 1024;

} // namespace varnholt::platform::page_channel
