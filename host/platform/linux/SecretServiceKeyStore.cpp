#include "SecretServiceKeyStore.h"

#include "VaultErrors.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace varnholt::platform {
namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "token-key";
constexpr const char* kLabel = "Varnholt Desktop token key";

const SecretSchema& token_key_schema()
{
    static const SecretSchema schema = [] {
        SecretSchema built {};
        built.name = VARNHOLT_APP_ID;
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

[[noreturn]] void fail(const GError& error)
{
    const std::string_view detail = error.message ? error.message : "";
    if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED)
        throw VaultFailure(vault_errors::keyring_locked());
    // No bus, or nobody owning the secret service name on it.
    if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR)
        throw VaultFailure(vault_errors::secret_service_unavailable(detail));
    throw VaultFailure(vault_errors::keyring_refused(detail));
}

} // namespace

std::optional<SensitiveText> SecretServiceKeyStore::read()
{
    GError* raw_error = nullptr;
    PasswordPtr password(secret_password_lookup_sync(&token_key_schema(), nullptr, &raw_error, kPurposeAttribute,
                                                     kPurpose, nullptr));
    ErrorPtr error(raw_error);
    if (error)
        fail(*error);
    if (!password)
        return std::nullopt;
    return SensitiveText(password.get());
}

void SecretServiceKeyStore::write(std::string_view key_text)
{
    const SensitiveText text {std::string(key_text)};
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(&token_key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                       text.c_str(), nullptr, &raw_error, kPurposeAttribute, kPurpose,
                                                       nullptr);
    ErrorPtr error(raw_error);
    if (error)
        fail(*error);
    if (!stored)
        throw VaultFailure(vault_errors::key_not_kept());
}

} // namespace varnholt::platform
