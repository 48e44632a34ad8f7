#pragma once

#include "host/protection/TokenProtector.h"

namespace varnholt::platform {

// Protects tokens with the system's data protection for the current user:
// only this account on this machine can unprotect them.
class DpapiTokenProtector final : public TokenProtector {
public:
    std::string protect(std::string_view token) override;
    std::string unprotect(std::string_view sealed) override;
};

} // namespace varnholt::platform
