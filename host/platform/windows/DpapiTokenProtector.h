#pragma once

#include "host/protection/TokenProtector.h"

#include <filesystem>

namespace varnholt::platform {

// Protects tokens with the system's data protection for the current user:
// only this account on this machine can unprotect them. The system's key
// cannot be dropped, so every protection also mixes in a random secret kept
// in `secret_file`; forgetting removes that file, and with it every token
// protected so far. A secret still at `earlier_file`, where an earlier
// release kept it, is moved to `secret_file` the first time one is needed.
class DpapiTokenProtector final : public TokenProtector {
public:
    DpapiTokenProtector(std::filesystem::path secret_file, std::filesystem::path earlier_file);

    std::string protect(std::string_view token) override;
    std::string unprotect(std::string_view sealed) override;
    void forget() override;

private:
    void adopt_earlier_secret();

    std::filesystem::path m_secret_file;
    std::filesystem::path m_earlier_file;
};

} // namespace varnholt::platform
