#pragma once

#include <optional>
#include <string>

namespace varnholt::platform {

// The version of the WebView2 runtime installed for this user or for the
// whole machine, as its updater records it, or nothing when there is none.
std::optional<std::string> installed_webview_runtime();

} // namespace varnholt::platform
