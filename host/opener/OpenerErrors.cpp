/*
 * Builds the opener's refusal and error texts by plain concatenation; nothing here throws a
 * failure itself, the callers wrap the text.
 */
#include "host/opener/OpenerErrors.h"

#include <cstdio>

namespace varnholt::opener_errors {

std::string not_allowed_to_open(std::string_view url, const std::optional<std::string>& with)
{
    std::string text = "Not allowed to open url " + std::string(url);
    if (with)
        text += " with " + *with;
    return text;
}

std::string unsafe_url_character(char32_t character)
{
    // Sixteen bytes hold any 32-bit value: "U+", at most eight hex digits and the terminator.
    // Short values are padded to four digits, so a double quote reads U+0022.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
    return std::string("Not allowed to open url: it holds ") + code + ", which a well-formed url never holds";
}

std::string mail_attachment()
{
    return "Not allowed to open url: a mail address may not ask to attach files";
}

std::string os_error(std::string_view message, long long code)
{
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

} // namespace varnholt::opener_errors
