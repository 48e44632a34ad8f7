#include "host/platform/BridgeScript.h"

#include "host/dispatch/Json.h"
#include "host/dispatch/LaunchKey.h"
#include "host/platform/CommandBridgeScript.h"

namespace varnholt::platform {

std::string bridge_script(const LaunchKey& key)
{
    std::string source(kCommandBridgeScript);
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // a one-character literal prefixed to a std::string.
    source += '(';
    source += kBridgeTransportScript;
    source += ", ";
    source += Json(key.text()).dump();
    source += ");";
    return source;
}

} // namespace varnholt::platform
