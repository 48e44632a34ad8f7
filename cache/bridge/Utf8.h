#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are valid characters.
bool is_valid_utf8(std::string_view text);
// `text` with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

} // namespace varnholt
