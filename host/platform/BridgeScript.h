#pragma once

#include <string>

namespace varnholt {
class LaunchKey;
}

namespace varnholt::platform {

// The script that places the command bridge and the link interceptor into a
// page, over this platform's transport, carrying `key`.
std::string bridge_script(const LaunchKey& key);
// The same without any key, for pages whose calls always count as remote.
std::string keyless_bridge_script();

} // namespace varnholt::platform
