#pragma once

#include "cache/vault/KeyStore.h"

namespace varnholt::platform {

// Keeps the token key as a password item of the user's default keyring,
// found through the Secret Service by a schema named for the application.
class SecretServiceKeyStore final : public KeyStore {
public:
    std::optional<SensitiveText> read() override;
    void write(std::string_view key_text) override;
};

} // namespace varnholt::platform
