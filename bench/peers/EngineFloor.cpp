// The least a program pays to show a page with this web engine: one GTK
// window holding one web view that loads the URL it is given, with the
// program's own engine settings where they change how fast it starts
// (profile on disk, web process sandbox, cache model, features turned off,
// renderer choice) and nothing else of the program's: no content scheme, no
// web-process extension, no script message handler. The benchmark starts it
// beside the program to tell the engine's own start-up from the program's.
//
//   engine-floor URL
//
// The window takes the page's title, by which the benchmark finds it on a
// Wayland desktop.
#include "host/platform/linux/DmabufRenderer.h"
#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/MainWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using varnholt::platform::GObjectPtr;

// The program's web context, without its content scheme and extension: a
// profile of its own in the home, the sandbox on, the smallest caches.
GObjectPtr<WebKitWebContext> make_web_context()
{
    const auto profile = std::filesystem::path(g_get_user_data_dir()) / "engine-floor";
    const auto data = profile.string();
    const auto cache = (profile / "cache").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
            "base-cache-directory", cache.c_str(), nullptr)));
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void follow_title(WebKitWebView* view, GParamSpec*, gpointer window)
{
    if (const char* title = webkit_web_view_get_title(view); title && *title)
        gtk_window_set_title(GTK_WINDOW(window), title);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine-floor URL\n");
        return 2;
    }
    const std::string url = argv[1];
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "engine-floor: cannot open the display\n");
        return 1;
    }
    varnholt::platform::choose_renderer_for_this_desktop();

    auto context = make_web_context();
    auto settings = varnholt::platform::make_web_view_settings();
    // The window owns the view once it is added; the view holds the context.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title", G_CALLBACK(follow_title), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_main();
    return 0;
}
