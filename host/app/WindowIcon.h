#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varnholt {

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// The default window icon: 32 x 32 straight RGBA, rows top to bottom, made at
// build time from icons/icon-32.png so that both always show the same pixels.
std::span<const std::uint8_t, kWindowIconBytes> default_window_icon_rgba();

} // namespace varnholt
