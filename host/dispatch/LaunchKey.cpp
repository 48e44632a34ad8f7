#include "host/dispatch/LaunchKey.h"

#include "host/platform/RandomBytes.h"

#include <array>
#include <cstdint>

namespace varnholt {

LaunchKey LaunchKey::generate()
{
    std::array<std::uint8_t, 16> bytes {};
    platform::fill_random(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    bytes.fill(0);
    return LaunchKey(std::move(hex));
}

LaunchKey::LaunchKey(std::string text)
    : m_text(std::move(text))
{
}

bool LaunchKey::matches(std::string_view candidate) const
{
    if (m_text.empty() || candidate.size() != m_text.size())
        return false;
    // Every byte is compared whatever the earlier ones were, so the time
    // taken tells nothing about how much of a guess was right.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < m_text.size(); ++i)
        difference |= static_cast<unsigned char>(candidate[i] ^ m_text[i]);
    // volatile keeps the compiler from turning the loop into an early exit.
    volatile unsigned char result = difference;
    return result == 0;
}

} // namespace varnholt
