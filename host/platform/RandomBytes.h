#pragma once

#include <cstdint>
#include <span>

namespace varnholt::platform {

// Fills `bytes` from the operating system's random source; throws
// std::runtime_error when the source cannot be used.
void fill_random(std::span<std::uint8_t> bytes);

} // namespace varnholt::platform
