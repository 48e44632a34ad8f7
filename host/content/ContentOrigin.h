#pragma once

#include <string_view>

namespace varnholt {

// The fixed origin that serves the embedded content. It never reaches the
// network, and its pages are the host's own (local) pages for the grant.
inline constexpr std::string_view kContentScheme = "varnholt";
inline constexpr std::string_view kContentOrigin = "varnholt://localhost";
// The main window's first address.
inline constexpr std::string_view kEntryPageUrl = "varnholt://localhost/index.html";

} // namespace varnholt
