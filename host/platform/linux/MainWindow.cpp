#include "host/platform/linux/MainWindow.h"

#include "host/platform/linux/Automation.h"
#include "host/platform/linux/ContentSchemeHandler.h"
#include "host/platform/linux/PageChannel.h"
#include "host/platform/linux/PageZoomLock.h"
#include "host/platform/linux/ScriptMessageBridge.h"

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

// The key in the terms of the console's key policy.
char32_t key_of(guint keyval)
{
    const guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9))
        return static_cast<char32_t>(upper);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return keys::function_key(static_cast<int>(keyval - GDK_KEY_F1 + 1));
    switch (keyval) {
    case GDK_KEY_space:
        return ' ';
    case GDK_KEY_Left:
        return keys::kLeft;
    case GDK_KEY_Right:
        return keys::kRight;
    case GDK_KEY_Home:
        return keys::kHome;
    case GDK_KEY_Delete:
        return keys::kDelete;
    case GDK_KEY_Back:
        return keys::kBrowserBack;
    case GDK_KEY_Forward:
        return keys::kBrowserForward;
    case GDK_KEY_Refresh:
        return keys::kBrowserRefresh;
    case GDK_KEY_Stop:
        return keys::kBrowserStop;
    case GDK_KEY_Search:
        return keys::kBrowserSearch;
    case GDK_KEY_Favorites:
        return keys::kBrowserFavorites;
    case GDK_KEY_HomePage:
        return keys::kBrowserHome;
    default:
        return 0;
    }
}

MenuCommand menu_command_of(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return MenuCommand::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return MenuCommand::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return MenuCommand::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return MenuCommand::select_all;
    default:
        return MenuCommand::other;
    }
}

} // namespace

MainWindow::MainWindow(const MainWindowSetup& setup, std::function<void()> on_closed)
    : ConsoleView(
        setup.commands ? std::optional<PageCalls>(std::in_place, *setup.commands, setup.config.label) : std::nullopt)
    , m_color_scheme([this](bool dark) { report_color_scheme(dark); })
    , m_context(make_web_context(setup))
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
    g_signal_connect(view.get(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
    g_signal_connect(view.get(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view.get(), "create", G_CALLBACK(on_create), this);
    // On the window, so that a key is seen before the focused web view's.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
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
    // Ended for a page that froze: that is already being answered.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    const auto pause = self->report_page_died();
    std::cerr << "Varnholt: the web view's process " << cause << "; reloading the console";
    if (pause.count() > 0)
        std::cerr << " in " << pause.count() << " s";
    std::cerr << std::endl;
}

void MainWindow::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        self->m_frozen_reports = {};
        self->report_page_responsive();
        return;
    }
    // The engine says so once; the policy counts reports that come while it lasts.
    self->report_page_unresponsive();
    self->m_frozen_reports = AttachedSourcePtr::adopt(
        g_timeout_source_new_seconds(static_cast<guint>(ConsoleView::kFrozenReportPeriod.count())));
    g_source_set_callback(
        self->m_frozen_reports.get(),
        [](gpointer window) -> gboolean {
            static_cast<MainWindow*>(window)->report_page_unresponsive();
            return G_SOURCE_CONTINUE;
        },
        self, nullptr);
    g_source_attach(self->m_frozen_reports.get(), nullptr);
}

void MainWindow::reload_page()
{
    if (m_view)
        webkit_web_view_load_uri(m_view, m_entry_url.c_str());
}

void MainWindow::end_frozen_page()
{
    m_frozen_reports = {};
    std::cerr << "Varnholt: the console stopped answering; reloading it" << std::endl;
    if (m_view)
        webkit_web_view_terminate_web_process(m_view);
}

void MainWindow::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void MainWindow::set_frame_dark(bool dark)
{
    // GTK's dark variant, and with it the frame GTK draws or asks the window
    // manager for.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void MainWindow::close_window()
{
    if (m_window)
        gtk_window_close(GTK_WINDOW(m_window));
}

void MainWindow::show_window_menu()
{
    if (m_window && m_key_event)
        gdk_window_show_window_menu(gtk_widget_get_window(m_window), reinterpret_cast<GdkEvent*>(m_key_event));
}

gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    self->m_key_event = event;
    const bool handled = self->report_key({ key_of(event->keyval), (modifiers & GDK_CONTROL_MASK) != 0,
        (modifiers & GDK_MOD1_MASK) != 0, (modifiers & GDK_SHIFT_MASK) != 0 });
    self->m_key_event = nullptr;
    return handled ? TRUE : FALSE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // Removing while walking: take the next item first.
    for (GList* item = webkit_context_menu_get_items(menu); item;) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        item = item->next;
        if (!offered_in_context_menu(menu_command_of(webkit_context_menu_item_get_stock_action(entry))))
            webkit_context_menu_remove(menu, entry);
    }
    // Nothing left to offer: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

GtkWidget* MainWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
    const char* page = webkit_web_view_get_uri(view);
    // The engine does not say which frame asked; the console has only its page.
    if (target && page)
        self->report_new_window_request(
            target, { page, page }, webkit_navigation_action_is_user_gesture(action) != FALSE);
    // Never a second window of the program's own.
    return nullptr;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<MainWindow*>(data);
    self->m_frozen_reports = {};
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_on_closed)
        self->m_on_closed();
}

} // namespace varnholt::platform
