#pragma once

#include <string>
#include <string_view>

namespace varnholt::devbackend {

// Argon2id in libsodium's self-describing string form (salt and cost included).
std::string hash_password(std::string_view password);
bool verify_password(const std::string& stored_hash, std::string_view password);

// 256 random bits, URL-safe Base64 without padding: bearer tokens and OAuth states.
std::string random_secret();

// What the database keeps of a secret (hex BLAKE2b). The secrets are random,
// so a fast hash suffices, and a copied database holds no usable token.
std::string secret_digest(std::string_view secret);

} // namespace varnholt::devbackend
