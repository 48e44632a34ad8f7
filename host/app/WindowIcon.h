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

// One square image of the application icon, straight RGBA, rows top to bottom.
struct WindowIconImage {
    int side;
    std::span<const std::uint8_t> rgba;
};

// The application icon at every size in icons/ (the default one among them),
// smallest first: a desktop at 200 % picks the image twice as large as the
// one it shows at 100 %.
std::span<const WindowIconImage> window_icon_images();

} // namespace varnholt
