#include "cache/vault/tests/VaultCalls.h"
#include "host/protection/ProtectionErrors.h"

#include <gtest/gtest.h>

using namespace varnholt;
using namespace varnholt::testing;

TEST(NoLoginKeyring, RefusesToProtectRatherThanKeepTheTokenInTheClear)
{
    const std::string token = "no-keyring-token";
    const auto vault = make_vault_module(platform::make_user_token_protector);
    const std::string message = vault_failure(*vault, "protect", token);
    EXPECT_TRUE(message.starts_with("token protection is unavailable: the keyring refused the token key (")) << message;
    EXPECT_EQ(message.find(token), std::string::npos);
    // Nothing was kept, so a second attempt fails the same way.
    EXPECT_EQ(vault_failure(*vault, "protect", token), message);
}
