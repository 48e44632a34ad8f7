#include "host/platform/SystemServices.h"

#include "host/platform/Directories.h"
#include "host/platform/windows/DpapiTokenProtector.h"
#include "host/platform/windows/ShellUrlOpener.h"

namespace varnholt::platform {

std::shared_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_shared<ShellUrlOpener>();
}

// The data protection API keeps no connection to make ahead.
void prepare_token_protection()
{
}

std::unique_ptr<TokenProtector> make_user_token_protector()
{
    // Not beside the cache database: the page names files in that folder
    // (a load of a file that is not a database moves it aside), so the
    // secret lives in the local data directory, which no command reaches.
    // It does not roam: on another machine the saved session asks for a new
    // sign-in.
    return std::make_unique<DpapiTokenProtector>(local_data_dir() / "token-secret", config_dir() / "token-secret");
}

} // namespace varnholt::platform
