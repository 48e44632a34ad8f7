/*
 * Builds the texts that the key and token code puts into ProtectionFailure. The functions keep no
 * state; those with parameters copy them in unchanged, so a caller must never pass token or key
 * material as a detail. The tests compare against these functions, not against literals.
 */
#include "host/protection/ProtectionErrors.h"

namespace varnholt::protection_errors {

std::string crypto_unavailable()
{
    return "token protection is unavailable: the cryptography library could not start";
}

std::string secret_service_unavailable(std::string_view detail)
{
    return "token protection is unavailable: no secret service (" + std::string(detail) + ")";
}

std::string keyring_locked()
{
    return "token protection is unavailable: the keyring is locked";
}

std::string keyring_refused(std::string_view detail)
{
    return "token protection is unavailable: the keyring refused the token key (" + std::string(detail) + ")";
}

std::string key_not_kept()
{
    return "token protection is unavailable: the keyring did not keep the token key";
}

std::string key_lock_failed(std::string_view file, std::string_view detail)
{
    return "token protection is unavailable: cannot lock " + std::string(file) + " (" + std::string(detail) + ")";
}

std::string key_file_unusable(std::string_view file, std::string_view detail)
{
    return "token protection is unavailable: cannot use " + std::string(file) + " (" + std::string(detail) + ")";
}

std::string stored_key_damaged()
{
    return "token protection is unavailable: the stored token key is damaged";
}

// Raised only by opening: sealing with an empty store creates a key instead.
std::string no_key_stored()
{
    return "protected token cannot be read: no token key is stored for this user";
}

std::string system_refused_protection(std::string_view detail)
{
    return "token protection is unavailable: the system's data protection refused (" + std::string(detail) + ")";
}

std::string not_base64()
{
    return "protected token is not valid Base64";
}

// Raised below 41 bytes: version 1, nonce 24, tag 16. A longer text that lost its end fails as
// damaged instead.
std::string truncated()
{
    return "protected token is truncated";
}

std::string unknown_format()
{
    return "protected token has an unknown format";
}

// One message for both causes, since a failed tag check cannot tell altered bytes from a different
// key.
std::string damaged_or_foreign()
{
    return "protected token is damaged or was protected by another user or machine";
}

} // namespace varnholt::protection_errors
