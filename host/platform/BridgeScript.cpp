#include "host/platform/BridgeScript.h"

#include "host/dispatch/Json.h"
#include "host/dispatch/LaunchKey.h"
#include "host/platform/CommandBridgeScript.h"

namespace varnholt::platform {

namespace {

std::string assembled_script(const std::string& key_literal)
{
    std::string source(kCommandBridgeScript);
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // a one-character literal prefixed to a std::string.
    source += '(';
    source += kBridgeTransportScript;
    source += ", ";
    source += key_literal;
    source += ");";
    return source;
}

} // namespace

std::string bridge_script(const LaunchKey& key)
{
    return assembled_script(Json(key.text()).dump());
}

std::string keyless_bridge_script()
{
    return assembled_script("null");
}

std::string origin_gated_bridge_script(const LaunchKey& key, std::string_view origin)
{
    // Decided as the document is created, before any of its scripts run, from
    // the address the engine gives it.
    return assembled_script(
        "(location.origin === " + Json(std::string(origin)).dump() + " ? " + Json(key.text()).dump() + " : null)");
}

} // namespace varnholt::platform
