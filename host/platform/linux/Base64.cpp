/*
 * Wraps libsodium's padded standard Base64 so that callers get strings without its terminating
 * NUL, and nullopt for text that does not decode as a whole.
 */
#include "host/protection/Base64.h"

#include <sodium.h>

namespace varnholt {

std::string base64_encode(std::string_view bytes)
{
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(
        text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // An upper bound, cut to size below: "TWE=" gets 4 / 4 * 3 + 3 = 6 bytes and keeps 2.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium also succeeds on text it read only in part, hence the second
    // test.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
            nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace varnholt
