#include "host/platform/SystemServices.h"
#include "host/platform/linux/SecretServiceKeyStore.h"
#include "host/protection/SealedTokenProtector.h"

namespace varnholt::platform {

// Tokens are sealed with a per-user key that the Secret Service keeps.
std::unique_ptr<TokenProtector> make_user_token_protector()
{
    return std::make_unique<SealedTokenProtector>(std::make_unique<SecretServiceKeyStore>());
}

void prepare_token_protection()
{
    SecretServiceKeyStore::connect_ahead();
}

} // namespace varnholt::platform
