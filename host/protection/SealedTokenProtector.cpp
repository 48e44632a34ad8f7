#include "host/protection/SealedTokenProtector.h"

#include "host/protection/Base64.h"
#include "host/protection/ProtectionErrors.h"

#include <sodium.h>

#include <array>
#include <optional>

namespace varnholt {
namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kHeaderBytes = 1 + kNonceBytes;

const unsigned char* bytes_of(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

// The key is kept as Base64 text so the store can hold it as a password;
// nullopt when the text is no key of ours (damaged, or another program's).
std::optional<SensitiveText> usable_key(const SensitiveText& text)
{
    auto raw = base64_decode(text.view());
    if (!raw || raw->size() != kKeyBytes) {
        if (raw)
            sodium_memzero(raw->data(), raw->size());
        return std::nullopt;
    }
    return SensitiveText(std::move(*raw));
}

SensitiveText checked_key(const SensitiveText& text)
{
    auto key = usable_key(text);
    if (!key)
        throw ProtectionFailure(protection_errors::stored_key_damaged());
    return std::move(*key);
}

} // namespace

SealedTokenProtector::SealedTokenProtector(std::unique_ptr<KeyStore> store)
    : m_store(std::move(store))
{
    if (sodium_init() < 0)
        throw ProtectionFailure(protection_errors::crypto_unavailable());
}

SensitiveText SealedTokenProtector::key_for_sealing()
{
    if (auto stored = m_store->read())
        if (auto key = usable_key(*stored))
            return std::move(*key);

    std::lock_guard lock(m_creation);
    const auto others_kept_out = m_store->lock();
    if (auto stored = m_store->read())
        if (auto key = usable_key(*stored))
            return std::move(*key);

    // No key yet, or one that cannot seal (damaged, or not one of ours): it
    // could open nothing either, so a fresh key replaces it rather than
    // failing every sign-in from now on.

    std::array<unsigned char, kKeyBytes> fresh {};
    randombytes_buf(fresh.data(), fresh.size());
    SensitiveText text(base64_encode({ reinterpret_cast<const char*>(fresh.data()), fresh.size() }));
    sodium_memzero(fresh.data(), fresh.size());
    m_store->write(text.view());

    // Seal with whatever the store kept: another process may have stored its
    // own key in the meantime, and only the kept key opens tokens later.
    auto kept = m_store->read();
    if (!kept)
        throw ProtectionFailure(protection_errors::key_not_kept());
    return checked_key(*kept);
}

SensitiveText SealedTokenProtector::key_for_opening()
{
    // Opening never creates a key: a fresh key could not open anything.
    auto stored = m_store->read();
    if (!stored)
        throw ProtectionFailure(protection_errors::no_key_stored());
    return checked_key(*stored);
}

void SealedTokenProtector::forget()
{
    std::lock_guard lock(m_creation);
    const auto others_kept_out = m_store->lock();
    m_store->remove();
}

std::string SealedTokenProtector::protect(std::string_view token)
{
    const SensitiveText key = key_for_sealing();

    std::string sealed(kHeaderBytes + token.size() + kTagBytes, '\0');
    sealed[0] = static_cast<char>(kFormatVersion);
    unsigned char* nonce = bytes_of(sealed) + 1;
    randombytes_buf(nonce, kNonceBytes);

    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(sealed) + kHeaderBytes, &written, bytes_of(token), token.size(),
        bytes_of(sealed), 1, nullptr, nonce, bytes_of(key.view()));
    sealed.resize(kHeaderBytes + written);
    return sealed;
}

std::string SealedTokenProtector::unprotect(std::string_view sealed)
{
    if (sealed.size() < kHeaderBytes + kTagBytes)
        throw ProtectionFailure(protection_errors::truncated());
    if (static_cast<unsigned char>(sealed[0]) != kFormatVersion)
        throw ProtectionFailure(protection_errors::unknown_format());

    const SensitiveText key = key_for_opening();

    std::string token(sealed.size() - kHeaderBytes - kTagBytes, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(token), &length, nullptr, bytes_of(sealed) + kHeaderBytes,
            sealed.size() - kHeaderBytes, bytes_of(sealed), 1, bytes_of(sealed) + 1, bytes_of(key.view()))
        != 0)
        throw ProtectionFailure(protection_errors::damaged_or_foreign());
    token.resize(length);
    return token;
}

} // namespace varnholt
