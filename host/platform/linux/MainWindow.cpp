#include "host/platform/linux/MainWindow.h"

#include "host/platform/linux/Automation.h"
#include "host/platform/linux/ContentSchemeHandler.h"
#include "host/platform/linux/PageZoomLock.h"
#include "host/platform/linux/ScriptMessageBridge.h"
#include "host/platform/linux/channel/PageChannel.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace varnholt::platform {

namespace {

GObjectPtr<WebKitWebContext> make_web_context(const MainWindowSetup& setup)
{
    std::error_code error;
    std::filesystem::create_directories(setup.profile_dir, error);
    if (error)
        throw WindowCreationError(
            "cannot create the web view profile folder " + setup.profile_dir.string() + ": " + error.message());
    // The page's storage and cookies: the user's alone, however old the folder.
    std::filesystem::permissions(setup.profile_dir,
        std::filesystem::perms::group_all | std::filesystem::perms::others_all, std::filesystem::perm_options::remove,
        error);
    if (error)
        throw WindowCreationError(
            "cannot restrict the web view profile folder " + setup.profile_dir.string() + ": " + error.message());

    // Persistent profile: storage and caches survive restarts.
    const auto data = setup.profile_dir.string();
    const auto cache = (setup.profile_dir / "cache").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
            "base-cache-directory", cache.c_str(), nullptr)));
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // Before the first web view, which starts the first web process: the
    // engine runs every web process inside bubblewrap, with its own mount
    // namespace and a filtered session bus, so a page that breaks the engine
    // still cannot reach the operator's files.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    PageChannel::load_extension(context.get());
    // One page from the embedded content, never browsed away from: the
    // engine's smallest memory caches are enough.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_content_scheme(context.get(), setup.content);
    return context;
}

} // namespace

GObjectPtr<WebKitSettings> make_web_view_settings()
{
    return GObjectPtr<WebKitSettings>::adopt(
        webkit_settings_new_with_settings("enable-javascript", TRUE, "enable-developer-extras", FALSE,
            // Nothing is logged: page console output stays in the page.
            "enable-write-console-messages-to-stdout", FALSE,
            // Features the console never uses, so the web process sets none of
            // them up: no history to go back to, no media, audio or 3D canvas.
            "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
            "enable-mediasource", FALSE, "enable-encrypted-media", FALSE, "enable-media-stream", FALSE, "enable-webrtc",
            FALSE, nullptr));
}

namespace {

GdkPixbuf* icon_pixbuf(const WindowIcon& icon)
{
    // The pixels are static for the life of the program, so nothing frees them.
    return gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.side, icon.side, icon.side * 4, nullptr, nullptr);
}

} // namespace

MainWindow::MainWindow(const MainWindowSetup& setup, std::function<void()> on_closed)
    : m_context(make_web_context(setup))
    , m_on_closed(std::move(on_closed))
{
    const auto& config = setup.config;

    // The web view first and the window last, so that nothing can fail once
    // the window exists and has been handed to GTK.
    auto settings = make_web_view_settings();
    auto view = GObjectPtr<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "settings", settings.get(),
            "is-controlled-by-automation", automation::session_requested() ? TRUE : FALSE, nullptr)));
    lock_page_zoom(view.get());
    // A link or file dropped onto the view would be loaded in place of the
    // console: the view takes no drops.
    gtk_drag_dest_unset(GTK_WIDGET(view.get()));
    // Before the first load, so the entry page already finds the bridge.
    if (setup.commands)
        install_command_bridge(view.get(), *setup.commands, config.label);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_position(window, config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    // The minimum applies to the client area, so it is the web view's own:
    // GTK adds whatever frame the window has to it before telling the window
    // system. (A minimum set on the window would count a frame drawn by the
    // program, as on Wayland, and its shadow, and let the web view shrink
    // below it.)
    gtk_widget_set_size_request(GTK_WIDGET(view.get()), config.min_width, config.min_height);
    // Every size there is, so that the desktop shows the one its scale
    // needs instead of scaling up the 32-pixel one (X11 carries them all in
    // _NET_WM_ICON; a Wayland desktop finds the icon by the app id instead).
    std::vector<GObjectPtr<GdkPixbuf>> icons;
    for (const auto& icon : setup.icon_sizes)
        icons.push_back(GObjectPtr<GdkPixbuf>::adopt(icon_pixbuf(icon)));
    if (icons.empty() && setup.icon.side > 0)
        icons.push_back(GObjectPtr<GdkPixbuf>::adopt(icon_pixbuf(setup.icon)));
    if (!icons.empty()) {
        GList* list = nullptr;
        for (const auto& icon : icons)
            list = g_list_append(list, icon.get());
        gtk_window_set_default_icon_list(list);
        gtk_window_set_icon_list(window, list);
        g_list_free(list);
    }
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    m_entry_url = config.url;

    m_view = view.get();
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    automation::serve_session(m_context.get(), m_view);

    gtk_widget_show_all(m_window);
    gtk_window_present(window);
    webkit_web_view_load_uri(m_view, config.url.c_str());
}

MainWindow::~MainWindow()
{
    if (m_window) {
        m_on_closed = nullptr;
        gtk_widget_destroy(m_window);
    }
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    // The program never ends the process itself; any ending is a death.
    const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    const auto pause = self->m_reload_backoff.pause_after_death(ReloadBackoff::Clock::now());
    std::cerr << "Varnholt: the web view's process " << cause << "; reloading the console";
    if (pause.count() > 0)
        std::cerr << " in " << pause.count() << " s";
    std::cerr << std::endl;
    self->m_reload = AttachedSourcePtr::adopt(g_timeout_source_new_seconds(static_cast<guint>(pause.count())));
    g_source_set_callback(self->m_reload.get(), reload_entry_page, self, nullptr);
    g_source_attach(self->m_reload.get(), nullptr);
}

gboolean MainWindow::reload_entry_page(gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    self->m_reload = {};
    if (self->m_view)
        webkit_web_view_load_uri(self->m_view, self->m_entry_url.c_str());
    return G_SOURCE_REMOVE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    self->m_reload = {};
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_on_closed)
        self->m_on_closed();
}

} // namespace varnholt::platform
