#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnholt {

// Seals a token with a key only the signed-in user can use. Both calls throw
// ProtectionFailure (never with the token in its message) and may be called from
// several worker threads at once.
class TokenProtector {
public:
    virtual ~TokenProtector() = default;

    // The protected bytes of `token`.
    virtual std::string protect(std::string_view token) = 0;
    // The token that `sealed` holds.
    virtual std::string unprotect(std::string_view sealed) = 0;
    // Makes every token protected so far impossible to open again, wherever
    // a copy of its protected form may still lie.
    virtual void forget() = 0;
};

} // namespace varnholt
