/*
 * Fills the caller's span from libsodium; sodium_init() can run on every call, because it returns
 * 1 once initialised.
 */
#include "host/platform/RandomBytes.h"

#include <sodium.h>

#include <stdexcept>

namespace varnholt::platform {

void fill_random(std::span<std::uint8_t> bytes)
{
    if (sodium_init() < 0)
        throw std::runtime_error("the system's random source cannot be used");
    randombytes_buf(bytes.data(), bytes.size());
}

} // namespace varnholt::platform
