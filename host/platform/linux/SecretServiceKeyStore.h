#pragma once

#include "host/protection/KeyStore.h"

#include <functional>

namespace varnholt::platform {

// Keeps the token key as a password item of the user's default keyring,
// found through the Secret Service by a schema named for the application.
// Its lock is a file lock in the user's runtime directory, which belongs to
// the same login session as the Secret Service.
class SecretServiceKeyStore final : public KeyStore {
public:
    // Connects to the Secret Service and opens the session that reading a
    // key needs, without waiting: the connection is the one every store then
    // shares, and a start-up that restores a session otherwise spends tens of
    // milliseconds on it. Completes on the calling thread's main loop, where
    // `done` then runs, made or failed.
    static void connect_ahead(std::function<void()> done = {});

    std::optional<SensitiveText> read() override;
    void write(std::string_view key_text) override;
    void remove() override;
    std::unique_ptr<Lock> lock() override;
};

} // namespace varnholt::platform
