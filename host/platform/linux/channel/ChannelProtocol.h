#pragma once

// The page channel: a Unix stream socket between the host and the web
// process of a page of ours, beside the engine's script messages. Its
// limits, its framing and the rule for which way a call goes are here and
// nowhere else.
//
// Which way a call goes: the host hands a channel only to a committed page of
// the content origin and ends it at the next commit. The page's script offers
// every call to `kScriptFunction` first; the function answers false, and the
// call takes the script message, when the document holds no open channel or
// when the call's text has no UTF-8 form of at most `kMaxCallBytes`. Every
// call the channel accepts is answered while its document lives: with the
// host's answer, or with an error when the channel ends first.

#include "host/dispatch/PageMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnholt::platform::page_channel {

// The message that hands a page's web process its end of the channel (one
// file descriptor, no parameters).
inline constexpr const char* kHandOverMessage = "varnholt.page-channel";
// The page's script calls this with (text, done).
inline constexpr const char* kScriptFunction = "__varnholtPageChannel";

// Calls: as long as the dispatcher reads, so that the dispatcher words the
// refusal of a longer one, which comes by script message.
inline constexpr std::size_t kMaxCallBytes = kMaxMessageBytes;
// Answers the host sends back: no bound of the page's making.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024 * 1024;
// Answers a page may leave unread before it loses its channel (beyond the one
// being sent, whatever its size).
inline constexpr std::size_t kMaxUnreadAnswerBytes = 64 * 1024 * 1024;
// Read per wake-up before the frames read so far are handed on, so that one
// busy peer neither starves its reader's loop nor piles up unbounded input.
inline constexpr std::size_t kReadPerWakeup = 1024 * 1024;

// A frame is its length and number (32-bit little-endian each), then that
// many bytes of text.
inline constexpr std::size_t kHeaderBytes = 8;
static_assert(kMaxCallBytes <= UINT32_MAX && kMaxAnswerBytes <= UINT32_MAX);

using Frames = std::vector<std::pair<std::uint32_t, std::string>>;

void append_frame(std::string& out, std::uint32_t number, std::string_view text);

// Moves the whole frames at the front of `received` into `frames`, leaving a
// partial one for later. False when a frame is longer than `max_frame_bytes`:
// the stream cannot be read on, and the frames before it are still taken.
bool take_frames(std::string& received, std::size_t max_frame_bytes, Frames& frames);

} // namespace varnholt::platform::page_channel
