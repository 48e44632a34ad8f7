#include "host/opener/UrlCharacters.h"

#include "host/text/Utf8.h"

namespace varnholt {

namespace {

bool is_unicode_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unsafe(char32_t c)
{
    // C0 and C1 controls, DEL.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (is_unicode_whitespace(c))
        return true;
    // The apostrophe is left alone: it is a legal sub-delimiter, and links
    // carry it unescaped (a browser does not escape it in a path).
    for (char32_t refused : U"\"<>\\^`{|}")
        if (c == refused)
            return true;
    return false;
}

} // namespace

std::optional<char32_t> first_unsafe_url_character(std::string_view url)
{
    for (char32_t c : utf8::decode_leniently(url))
        if (is_unsafe(c))
            return c;
    return std::nullopt;
}

} // namespace varnholt
