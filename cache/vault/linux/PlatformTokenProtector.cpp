#include "SealedTokenProtector.h"
#include "platform/linux/SecretServiceKeyStore.h"

namespace varnholt {

std::unique_ptr<TokenProtector> make_platform_token_protector()
{
    return std::make_unique<SealedTokenProtector>(std::make_unique<platform::SecretServiceKeyStore>());
}

} // namespace varnholt
