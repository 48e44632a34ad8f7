#include "host/dispatch/LaunchKey.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace varnholt {

LaunchKey LaunchKey::generate()
{
    if (sodium_init() < 0)
        throw std::runtime_error("no random source for the launch key");
    std::array<unsigned char, 16> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 2 * 16 + 1> hex {};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return LaunchKey(std::string(hex.data()));
}

LaunchKey::LaunchKey(std::string text)
    : m_text(std::move(text))
{
}

bool LaunchKey::matches(std::string_view candidate) const
{
    if (m_text.empty() || candidate.size() != m_text.size())
        return false;
    return sodium_memcmp(candidate.data(), m_text.data(), m_text.size()) == 0;
}

} // namespace varnholt
