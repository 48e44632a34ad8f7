#pragma once

#include "host/protection/KeyStore.h"

namespace varnholt::platform {

// Keeps the token key as a password item of the user's default keyring,
// found through the Secret Service by a schema named for the application.
// Its lock is a file lock in the user's runtime directory, which belongs to
// the same login session as the Secret Service.
class SecretServiceKeyStore final : public KeyStore {
public:
    std::optional<SensitiveText> read() override;
    void write(std::string_view key_text) override;
    void remove() override;
    std::unique_ptr<Lock> lock() override;
};

} // namespace varnholt::platform
