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
// for its address asks this. Web views give addresses in their normal form
// (lower-case scheme and host, no default port), so the origin must end where
// the path, query or fragment begins: another port, a user part or a longer
// host all differ right there.
constexpr bool is_content_origin(std::string_view address)
{
    if (!address.starts_with(kContentOrigin))
        return false;
    const std::string_view rest = address.substr(kContentOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace varnholt
