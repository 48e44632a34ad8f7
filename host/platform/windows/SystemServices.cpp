#include "host/platform/SystemServices.h"

#include "host/platform/windows/DpapiTokenProtector.h"
#include "host/platform/windows/ShellUrlOpener.h"

namespace varnholt::platform {

std::shared_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_shared<ShellUrlOpener>();
}

std::unique_ptr<TokenProtector> make_user_token_protector()
{
    return std::make_unique<DpapiTokenProtector>();
}

} // namespace varnholt::platform
