#pragma once

#include <string_view>

namespace varnholt {

// The fixed origin that serves the embedded content. It never reaches the
// network, and its pages are the host's own (local) pages for the grant. Each
// platform's web view reaches it its own way, so the build names it per
// platform (host/content/CMakeLists.txt).
inline constexpr std::string_view kContentScheme = VARNHOLT_CONTENT_SCHEME;
inline constexpr std::string_view kContentOrigin = VARNHOLT_CONTENT_ORIGIN;
// The main window's first address.
inline constexpr std::string_view kEntryPageUrl = VARNHOLT_CONTENT_ORIGIN "/index.html";

// Whether `address` is a page of the content origin: the same scheme, host
// and port, and no user part, whatever follows. Every path that trusts a page
// for its address asks this.
bool is_content_origin(std::string_view address);

} // namespace varnholt
