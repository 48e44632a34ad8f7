#pragma once

#include <string>

namespace varnholt {
class LaunchKey;
}

namespace varnholt::platform {

// The script that places the command bridge and the link interceptor into a
// page, over this platform's transport, carrying `key`.
std::string bridge_script(const LaunchKey& key);

} // namespace varnholt::platform
