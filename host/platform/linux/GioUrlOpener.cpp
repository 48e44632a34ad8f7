#include "host/platform/linux/GioUrlOpener.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerErrors.h"
#include "host/platform/SystemServices.h"

#include <gio/gio.h>

#include <memory>
#include <system_error>

namespace varnholt::platform {

std::shared_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_shared<GioUrlOpener>();
}

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

struct StringFree {
    void operator()(char* text) const { g_free(text); }
};

[[noreturn]] void fail(const GError& error)
{
    throw CommandFailure(opener_errors::os_error(error.message, error.code));
}

std::string file_uri(const std::filesystem::path& path)
{
    ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, StringFree> uri(g_file_get_uri(file.get()));
    return uri.get();
}

// The file manager interface that desktops implement to highlight an item.
bool show_in_file_manager(const std::string& uri)
{
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus)
        return false;
    const char* uris[] = { uri.c_str(), nullptr };
    raw = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    error.reset(raw);
    return reply != nullptr;
}

} // namespace

void GioUrlOpener::open_url(const std::string& url)
{
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        ErrorPtr error(raw);
        fail(*error);
    }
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
