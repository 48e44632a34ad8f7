#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnholt::platform::frame_codec {

// A frame is its length and number (32-bit little-endian each), then that
// many bytes of text.
inline constexpr std::size_t kHeaderBytes = 8;

using Frames = std::vector<std::pair<std::uint32_t, std::string>>;

void append(std::string& out, std::uint32_t number, std::string_view text);

// Moves the whole frames at the front of `received` into `frames`, leaving a
// partial one for later. False when a frame is longer than `max_frame_bytes`:
// the stream cannot be read on, and the frames before it are still taken.
bool take(std::string& received, std::size_t max_frame_bytes, Frames& frames);

} // namespace varnholt::platform::frame_codec
