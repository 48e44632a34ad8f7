#pragma once

#include "host/dispatch/PageMessage.h"

#include <cstddef>
#include <cstdint>

namespace varnholt::platform::page_channel {

// The message that hands a page's web process its end of the channel (one
// file descriptor, no parameters).
inline constexpr const char* kHandOverMessage = "varnholt.page-channel";
// The page's script calls this with (text, done); it answers false when the
// page holds no channel, and the call then takes the script-message path.
inline constexpr const char* kScriptFunction = "__varnholtPageChannel";
// Calls the page sends over the channel: as long as the dispatcher reads.
// The extension sends none longer, so the page's script sends those by
// script message, where the dispatcher words their refusal.
inline constexpr std::size_t kMaxCallBytes = kMaxMessageBytes;

// Answers the host sends back: no bound of the page's making.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024 * 1024;
// Answers a page may leave unread before it loses its channel (beyond the one
// being sent, whatever its size).
inline constexpr std::size_t kMaxUnreadAnswerBytes = 64 * 1024 * 1024;
// A frame's length is 32 bits on the wire.
static_assert(kMaxCallBytes <= UINT32_MAX && kMaxAnswerBytes <= UINT32_MAX);

} // namespace varnholt::platform::page_channel
