/*
 * Wraps libsodium for password hashing, random secrets and their digests. Each public function
 * first passes through ensure_sodium, since the library must be initialised before use.
 */
#include "devbackend/src/Crypto.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace varnholt::devbackend {

namespace {

void ensure_sodium()
{
    // A function-local static runs sodium_init once, even with several threads calling. It returns
    // 1 when the library was already initialised, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

std::string hash_password(std::string_view password)
{
    ensure_sodium();
    std::array<char, crypto_pwhash_STRBYTES> out {};
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out.data();
}

bool verify_password(const std::string& stored_hash, std::string_view password)
{
    ensure_sodium();
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string random_secret()
{
    ensure_sodium();
    std::array<unsigned char, 32> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // 32 bytes make 43 characters; the encoded length of 44 counts the terminating NUL, which is
    // cut off here.
    text.resize(text.find('\0'));
    return text;
}

std::string secret_digest(std::string_view secret)
{
    ensure_sodium();
    std::array<unsigned char, crypto_generichash_BYTES> digest {};
    // No key is passed, so the same secret gives the same digest and a row can be found by it.
    crypto_generichash(
        digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

} // namespace varnholt::devbackend
