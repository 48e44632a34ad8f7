#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// Standard alphabet, padded to a multiple of four characters.
std::string base64_encode(std::string_view bytes);
// nullopt unless `text` is canonical padded standard Base64 (no whitespace).
std::optional<std::string> base64_decode(std::string_view text);

} // namespace varnholt
