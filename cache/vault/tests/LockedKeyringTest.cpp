#include "cache/vault/tests/VaultCalls.h"
#include "host/protection/ProtectionErrors.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace varnholt;
using namespace varnholt::testing;

namespace {

void lock_default_keyring()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GList objects { collection, nullptr, nullptr };
    secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    g_object_unref(collection);
    g_object_unref(service);
}

} // namespace

TEST(LockedKeyring, FailsCleanlyWithoutTouchingTheKey)
{
    const std::string token = "locked-keyring-token";
    const auto vault = make_vault_module(platform::make_user_token_protector);
    const std::string sealed = call_vault(*vault, "protect", token).get<std::string>();

    lock_default_keyring();

    // Nobody can answer an unlock prompt here, so both must give up at once
    // rather than create a second key or fall back to plain text.
    EXPECT_EQ(vault_failure(*vault, "protect", token), protection_errors::keyring_locked());
    EXPECT_EQ(vault_failure(*vault, "unprotect", sealed), protection_errors::keyring_locked());
}
