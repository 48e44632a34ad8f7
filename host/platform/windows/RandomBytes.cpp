/*
 * Fills the caller's buffer from the system's preferred generator and throws on failure, so a
 * normal return means the buffer was filled.
 */
#include "host/platform/RandomBytes.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace varnholt::platform {

void fill_random(std::span<std::uint8_t> bytes)
{
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("the system's random source cannot be used");
}

} // namespace varnholt::platform
