#include "host/platform/linux/GioUrlOpener.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerErrors.h"
#include "host/platform/SystemServices.h"
#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/OwnEnvironment.h"

#include <gio/gio.h>

#include <memory>
#include <system_error>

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

std::string file_uri(const std::filesystem::path& path)
{
    const auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    const auto uri = GCharPtr::adopt(g_file_get_uri(file.get()));
    return uri.get();
}

// The file manager interface that desktops implement to highlight an item.
bool show_in_file_manager(const std::string& uri)
{
    GErrorPtr error;
    const auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus)
        return false;
    const char* uris[] = { uri.c_str(), nullptr };
    const auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    return static_cast<bool>(reply);
}

} // namespace

void GioUrlOpener::open_url(const std::string& url)
{
    GErrorPtr error;
    const auto context = launch_context_without_own_settings();
    if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out()))
        fail(*error);
}

void GioUrlOpener::reveal_item(const std::filesystem::path& path)
{
    std::error_code code;
    std::filesystem::path absolute = std::filesystem::canonical(path, code);
    if (code)
        throw CommandFailure(opener_errors::os_error(code.message(), code.value()));
    if (show_in_file_manager(file_uri(absolute)))
        return;
    std::filesystem::path folder = absolute.has_parent_path() ? absolute.parent_path() : absolute;
    open_url(file_uri(folder));
}

} // namespace varnholt::platform
