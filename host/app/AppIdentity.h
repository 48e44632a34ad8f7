#pragma once

#include "host/platform/Directories.h"

#include <string_view>

namespace varnholt {

// Fixed at build time; the application identifier must never change, or the
// saved session and cache of earlier versions are no longer found.
struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view application_id;
};

inline constexpr AppIdentity kAppIdentity { "Varnholt", VARNHOLT_VERSION, platform::kApplicationId };

} // namespace varnholt
