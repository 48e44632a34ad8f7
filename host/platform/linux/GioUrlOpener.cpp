/*
 * Hands a URL to the desktop's default handler through GIO and turns a failed launch into a
 * CommandFailure with the GError's message and code.
 */
#include "host/platform/linux/GioUrlOpener.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerErrors.h"
#include "host/platform/SystemServices.h"
#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/OwnEnvironment.h"

#include <gio/gio.h>

#include <memory>

namespace varnholt::platform {

std::shared_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_shared<GioUrlOpener>();
}

namespace {

[[noreturn]] void fail(const GError& error)
{
    throw CommandFailure(opener_errors::os_error(error.message, error.code));
}

} // namespace

void GioUrlOpener::open_url(const std::string& url)
{
    GErrorPtr error;
    const auto context = launch_context_without_own_settings();
    // A FALSE return comes with the error filled in, so it can be dereferenced here.
    if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out()))
        fail(*error);
}

} // namespace varnholt::platform
