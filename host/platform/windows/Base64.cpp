#include "host/protection/Base64.h"

#include <windows.h>

#include <wincrypt.h>

namespace varnholt {

std::string base64_encode(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    constexpr DWORD form = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    DWORD length = 0;
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), form, nullptr, &length);
    std::string text(length, '\0');
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), form, text.data(), &length);
    text.resize(length); // without the terminating NUL
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    if (text.empty())
        return std::string();
    DWORD length = 0;
    if (!CryptStringToBinaryA(
            text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr))
        return std::nullopt;
    std::string bytes(length, '\0');
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
            reinterpret_cast<BYTE*>(bytes.data()), &length, nullptr, nullptr))
        return std::nullopt;
    bytes.resize(length);
    // The system's decoder forgives line breaks, blanks and missing padding;
    // only the one canonical text of these bytes is accepted, as elsewhere.
    if (base64_encode(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace varnholt
