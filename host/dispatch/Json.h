#pragma once

#include <nlohmann/json.hpp>

namespace varnholt {

// Members keep their arrival order, so records pass through the host unchanged.
using Json = nlohmann::ordered_json;

} // namespace varnholt
