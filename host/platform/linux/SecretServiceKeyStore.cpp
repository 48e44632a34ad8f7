#include "host/platform/linux/SecretServiceKeyStore.h"

#include "cache/vault/VaultErrors.h"
#include "host/platform/linux/GlibPtr.h"

#include <libsecret/secret.h>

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
        built.attributes[0] = { kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return built;
    }();
    return schema;
}

using SecretValuePtr = GlibPtr<SecretValue, secret_value_unref, secret_value_ref>;

bool is_unreachable(const GError& error)
{
    if (error.domain == G_IO_ERROR)
        return true;
    if (error.domain != G_DBUS_ERROR)
        return false;
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(const GErrorPtr& error)
{
    const std::string_view detail = error->message ? error->message : "";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        throw VaultFailure(vault_errors::keyring_locked());
    if (is_unreachable(*error))
        throw VaultFailure(vault_errors::secret_service_unavailable(detail));
    throw VaultFailure(vault_errors::keyring_refused(detail));
}

GObjectPtr<SecretService> connect()
{
    GErrorPtr error;
    auto service = GObjectPtr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (error)
        fail(error);
    return service;
}

} // namespace

std::optional<SensitiveText> SecretServiceKeyStore::read()
{
    const auto service = connect();
    const auto attributes
        = GHashTablePtr::adopt(secret_attributes_build(&token_key_schema(), kPurposeAttribute, kPurpose, nullptr));
    GErrorPtr error;
    // Asking to unlock lets a desktop prompt for the keyring password; where
    // nobody can answer, the item comes back still locked.
    const auto items
        = GObjectListPtr::adopt(secret_service_search_sync(service.get(), &token_key_schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out()));
    if (error)
        fail(error);
    if (!items)
        return std::nullopt;

    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item))
        throw VaultFailure(vault_errors::keyring_locked());
    const auto value = SecretValuePtr::adopt(secret_item_get_secret(item));
    if (!value)
        throw VaultFailure(vault_errors::keyring_refused("the key item holds no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SensitiveText(std::string(bytes, length));
}

void SecretServiceKeyStore::write(std::string_view key_text)
{
    const SensitiveText text { std::string(key_text) };
    GErrorPtr error;
    const gboolean stored = secret_password_store_sync(&token_key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
        text.c_str(), nullptr, error.out(), kPurposeAttribute, kPurpose, nullptr);
    if (error)
        fail(error);
    if (!stored)
        throw VaultFailure(vault_errors::key_not_kept());
}

} // namespace varnholt::platform
