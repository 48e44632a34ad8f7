#pragma once

#include "host/dispatch/Json.h"

#include <vector>

namespace varnholt {

// A module's scope in the grant: entries whose meaning belongs to the module
// (the opener reads `{"url": pattern}`). Refused entries win over allowed ones.
struct ModuleScope {
    std::vector<Json> allowed;
    std::vector<Json> refused;
};

} // namespace varnholt
