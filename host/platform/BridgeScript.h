#pragma once

#include <string>
#include <string_view>

namespace varnholt {
class LaunchKey;
}

namespace varnholt::platform {

// The script that places the command bridge and the link interceptor into a
// page, over this platform's transport, carrying `key`.
std::string bridge_script(const LaunchKey& key);
// The same without any key, for pages whose calls always count as remote.
std::string keyless_bridge_script();
// For web views that place one script into every document whatever its
// address: the bridge takes the key only in documents of `origin`.
std::string origin_gated_bridge_script(const LaunchKey& key, std::string_view origin);

} // namespace varnholt::platform
