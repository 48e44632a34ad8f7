#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Every failure of token protection, in the words the `vault` module answers
// with, in one place. None of them may ever carry the token or its protected
// form.
namespace varnholt {

class ProtectionFailure : public std::runtime_error {
public:
    explicit ProtectionFailure(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

namespace protection_errors {

std::string crypto_unavailable();
// The user's secret store could not be reached at all.
std::string secret_service_unavailable(std::string_view detail);
std::string keyring_locked();
// The store was reached but refused to read or keep the key.
std::string keyring_refused(std::string_view detail);
std::string key_not_kept();
std::string key_lock_failed(std::string_view file, std::string_view detail);
// The file that keeps the user's token secret could not be read, written or
// removed.
std::string key_file_unusable(std::string_view file, std::string_view detail);
std::string stored_key_damaged();
std::string no_key_stored();
// The system's data protection refused to protect (`detail`: its reason).
std::string system_refused_protection(std::string_view detail);

std::string not_base64();
std::string truncated();
std::string unknown_format();
std::string damaged_or_foreign();

} // namespace protection_errors
} // namespace varnholt
