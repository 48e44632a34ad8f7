#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// Decodes %XX escapes into raw bytes; a "%" not followed by two hex digits
// stays as it is.
std::string percent_decode(std::string_view text);

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD,
// the replacement practice of the Unicode standard (and of browsers).
std::string replace_invalid_utf8(std::string_view bytes);

} // namespace varnholt
