#pragma once

#include <optional>
#include <string_view>

namespace varnholt {

// The first character of `url` that a well-formed URL never holds unescaped
// and that a command line or a shell could read as something of its own: the
// double quote, whitespace (Unicode's, not only ASCII's), control characters
// and <>\^`{|}. Nullopt when there is none. Bytes that are not UTF-8 count as
// the code point of their value.
std::optional<char32_t> first_unsafe_url_character(std::string_view url);

} // namespace varnholt
