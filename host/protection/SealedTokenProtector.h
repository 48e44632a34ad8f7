#pragma once

#include "host/protection/KeyStore.h"
#include "host/protection/TokenProtector.h"

#include <memory>
#include <mutex>

namespace varnholt {

// Seals tokens with XChaCha20-Poly1305 under a random 256-bit key that is
// created on first use and kept in the user's KeyStore. A sealed token is
// the format version, the nonce and the ciphertext with its tag; the version
// is authenticated too, so it cannot be swapped for another.
class SealedTokenProtector final : public TokenProtector {
public:
    // Throws ProtectionFailure when the cryptography library cannot start.
    explicit SealedTokenProtector(std::unique_ptr<KeyStore> store);

    std::string protect(std::string_view token) override;
    std::string unprotect(std::string_view sealed) override;
    // Removes the key: whatever it sealed can no longer be opened, and the
    // next protection creates a new one.
    void forget() override;

    static constexpr unsigned char kFormatVersion = 1;

private:
    SensitiveText key_for_sealing();
    SensitiveText key_for_opening();

    std::unique_ptr<KeyStore> m_store;
    // Two first calls at once must not create two keys, the second silently
    // replacing the key the first one has already sealed with; the store's
    // lock does the same for other processes.
    std::mutex m_creation;
};

} // namespace varnholt
