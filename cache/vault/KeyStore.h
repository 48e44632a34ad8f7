#pragma once

#include "cache/vault/SensitiveText.h"

#include <optional>
#include <string_view>

namespace varnholt {

// Where the user's token key is kept between runs, as text. Failures throw
// VaultFailure with a message from VaultErrors.h.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The stored key text, or nullopt when none has been stored yet.
    virtual std::optional<SensitiveText> read() = 0;
    // Stores `key_text`, replacing any earlier key.
    virtual void write(std::string_view key_text) = 0;
};

} // namespace varnholt
