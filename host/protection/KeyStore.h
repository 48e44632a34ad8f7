#pragma once

#include "host/protection/SensitiveText.h"

#include <memory>
#include <optional>
#include <string_view>

namespace varnholt {

// Where the user's token key is kept between runs, as text. Failures throw
// ProtectionFailure with a message from VaultErrors.h.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The stored key text, or nullopt when none has been stored yet.
    virtual std::optional<SensitiveText> read() = 0;
    // Stores `key_text`, replacing any earlier key.
    virtual void write(std::string_view key_text) = 0;
    // Removes the stored key, if any.
    virtual void remove() = 0;

    // Held while a key is created, replaced or removed.
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    // Excludes every other user of the same store, in any process, until the
    // lock is dropped: two programs creating the first key at once must end
    // with one key, not each sealing with its own while the last one wins.
    virtual std::unique_ptr<Lock> lock() = 0;
};

} // namespace varnholt
