/*
 * Decodes in one pass and never rescans its output, so "%2541" becomes "%41" and not "A".
 */
#include "host/content/PathDecoding.h"

#include "host/text/Hex.h"

namespace varnholt {

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, the code of "/".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace varnholt
