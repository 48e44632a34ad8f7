#include "host/platform/SystemServices.h"

#include "host/platform/Directories.h"
#include "host/platform/windows/DpapiTokenProtector.h"
#include "host/platform/windows/ShellUrlOpener.h"

namespace varnholt::platform {

std::shared_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_shared<ShellUrlOpener>();
}

std::unique_ptr<TokenProtector> make_user_token_protector()
{
    // Beside the cache database that holds the protected token: both roam
    // with the user, as the system's protection key does.
    return std::make_unique<DpapiTokenProtector>(config_dir() / "token-secret");
}

} // namespace varnholt::platform
