#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnholt {

// One embedded file: its key (an absolute path such as "/index.html") and its
// bytes, Brotli-compressed at build time.
struct ContentEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size;
};

// The table generated from the built console at build time (linked from
// the varnholt_embedded_content target).
std::span<const ContentEntry> embedded_content_entries();

} // namespace varnholt
