#pragma once

#include <string_view>

namespace varnholt {

// The fixed origin that serves the embedded content. It never reaches the
// network, and its pages are the host's own (local) pages for the grant. Each
// platform's web view reaches it its own way, so the platform's build names
// it (host/platform/CMakeLists.txt).
inline constexpr std::string_view kContentScheme = VARNHOLT_CONTENT_SCHEME;
inline constexpr std::string_view kContentOrigin = VARNHOLT_CONTENT_ORIGIN;
// The main window's first address.
inline constexpr std::string_view kEntryPageUrl = VARNHOLT_CONTENT_ORIGIN "/index.html";

} // namespace varnholt
