// The real main window with the real embedded content, on a virtual display:
// an X server (run under xvfb-run) or a Wayland compositor (run under
// tests/support/with-weston.sh), at any scale.
#include "host/app/MainWindowConfig.h"
#include "host/app/ProgramGrant.h"
#include "host/app/WindowIcon.h"
#include "host/content/ContentRequest.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/platform/linux/ColorSchemeFollower.h"
#include "host/platform/linux/GtkWindowShell.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TempDir.h"

// GoogleTest before X11, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

// X11's headers define macros (None, Bool) that clash with gtest's names.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace varnholt::platform {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Turns the loop until `done` holds; false after `limit`.
template<typename Condition>
bool spin_until(Condition done, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A ticking source, so the loop wakes to look at the clock.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return met;
}

void pause_loop(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    spin_until([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
}

// Runs `script` in the page and answers its value, JSON-decoded (the script
// answers JSON text; promises are awaited).
Json evaluate(WebKitWebView* view, const std::string& script)
{
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    const auto body = "return JSON.stringify(await (async () => { " + script + " })());";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                out->text = Json({ { "scriptError", error->message } }).dump();
                g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    if (!spin_until([&] { return outcome.done; }))
        return Json({ { "scriptError", "timed out" } });
    auto value = Json::parse(outcome.text, nullptr, false);
    return value.is_discarded() ? Json({ { "scriptError", "not JSON: " + outcome.text } }) : value;
}

// The desktop portal's appearance settings, as GNOME and KDE publish them,
// served from the test on the session bus.
class AppearancePortal {
public:
    explicit AppearancePortal(guint32 color_scheme)
        : m_color_scheme(color_scheme)
    {
        static const char xml[] = R"(<node><interface name="org.freedesktop.portal.Settings">
            <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
              <arg type="v" direction="out"/></method>
            <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
          </interface></node>)";
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable { &AppearancePortal::on_call, nullptr, nullptr, {} };
        m_object
            = g_dbus_connection_register_object(m_bus, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        m_name = g_bus_own_name_on_connection(
            m_bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<AppearancePortal*>(self)->m_owned = true; },
            nullptr, this, nullptr);
    }
    ~AppearancePortal()
    {
        g_bus_unown_name(m_name);
        g_dbus_connection_unregister_object(m_bus, m_object);
        g_object_unref(m_bus);
    }
    bool owned() const { return m_owned; }

    void change(guint32 color_scheme)
    {
        m_color_scheme = color_scheme;
        g_dbus_connection_emit_signal(m_bus, nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(color_scheme)),
            nullptr);
    }

private:
    static constexpr char kPath[] = "/org/freedesktop/portal/desktop";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
        GDBusMethodInvocation* invocation, gpointer self)
    {
        const guint32 scheme = static_cast<AppearancePortal*>(self)->m_color_scheme;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(scheme)));
    }

    guint32 m_color_scheme;
    GDBusConnection* m_bus = nullptr;
    guint m_object = 0;
    guint m_name = 0;
    bool m_owned = false;
};

bool gtk_prefers_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A session bus of the suite's own, on which it plays the desktop's
        // portal; before anything of GLib's connects to one.
        // It unsets what finds the display (against D-Bus finding another
        // bus through them), which the window needs.
        std::vector<std::pair<const char*, std::string>> kept;
        for (const char* name : { "DISPLAY", "XDG_RUNTIME_DIR" })
            if (const char* value = g_getenv(name))
                kept.emplace_back(name, value);
        s_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(s_bus);
        for (const auto& [name, value] : kept)
            g_setenv(name, value.c_str(), TRUE);
        s_home_dir.emplace("varnholt-window");
        s_home = s_home_dir->path();
        // Keep WebKit's and GLib's per-user files away from the real user's.
        g_setenv("XDG_DATA_HOME", (s_home / "data").c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (s_home / "config").c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", (s_home / "cache").c_str(), TRUE);
        // The web processes outlive the suite; keep them from writing into it.
        g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
    }
    static void TearDownTestSuite()
    {
        s_home_dir.reset();
        g_test_dbus_stop(s_bus);
        g_object_unref(s_bus);
    }

    MainWindowSetup setup()
    {
        return MainWindowSetup {
            main_window_config(),
            WindowIcon { kWindowIconSide, default_window_icon_rgba() },
            icon_sizes(),
            [this](std::string_view address) { return answer_content_request(m_table, address); },
            s_home / "profile",
            m_commands ? &*m_commands : nullptr,
        };
    }

    // Gives the windows opened from now on the command bridge, with an opener
    // that records what it is asked to open.
    void give_commands()
    {
        m_modules.add(make_opener_module(m_opened));
        m_commands.emplace(
            m_modules, program_grant(m_modules, "main"), LaunchKey::generate(), [](std::function<void()> task) {
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        (*static_cast<std::function<void()>*>(data))();
                        return G_SOURCE_REMOVE;
                    },
                    new std::function<void()>(std::move(task)),
                    [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
            });
    }

    // Opens the main window, waits for the entry page and its script, runs
    // `check` on the live window, then closes the window as a user would.
    void with_window(const std::function<void(MainWindow&)>& check)
    {
        GtkWindowShell shell;
        const auto config = setup();
        bool checked = false;
        shell.post_to_ui([&] {
            if (!spin_until([&] { return shell.main_window() != nullptr; })) {
                ADD_FAILURE() << "the main window never opened";
                gtk_main_quit();
                return;
            }
            auto& window = *shell.main_window();
            const bool loaded = spin_until([&] {
                if (webkit_web_view_is_loading(window.web_view()))
                    return false;
                const auto children
                    = evaluate(window.web_view(), "return document.getElementById('root')?.childNodes.length ?? 0");
                return children.is_number() && children.get<int>() > 0;
            });
            EXPECT_TRUE(loaded) << "the console never rendered";
            // Nothing may unwind through GLib's C frames.
            try {
                if (loaded)
                    check(window);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
            checked = true;
            // Unless the check closed it itself.
            if (window.window())
                gtk_widget_destroy(GTK_WIDGET(window.window()));
        });
        shell.run(config);
        EXPECT_TRUE(checked);
        EXPECT_EQ(shell.main_window(), nullptr);
    }

    static std::vector<WindowIcon> icon_sizes()
    {
        std::vector<WindowIcon> sizes;
        for (const auto& image : window_icon_images())
            sizes.push_back(WindowIcon { image.side, image.rgba });
        return sizes;
    }

    static std::pair<int, int> client_size(MainWindow& window)
    {
        GtkWidget* view = GTK_WIDGET(window.web_view());
        return { gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view) };
    }

    static inline GTestDBus* s_bus = nullptr;
    static inline std::optional<varnholt::testing::TempDir> s_home_dir;
    static inline std::filesystem::path s_home;
    ContentTable m_table { embedded_content_entries() };
    std::shared_ptr<testing::RecordingOpener> m_opened = std::make_shared<testing::RecordingOpener>();
    ModuleRegistry m_modules;
    std::optional<Dispatcher> m_commands;
};

TEST_F(MainWindowTest, OpensTheConsoleFromTheContentOrigin)
{
    with_window([](MainWindow& window) {
        const auto page = evaluate(window.web_view(), R"(
            const sheet = [...document.styleSheets].find(s => (s.href || '').includes('/assets/index-'));
            return {
                href: location.href,
                title: document.title,
                scriptCount: document.scripts.length,
                styleRules: sheet ? sheet.cssRules.length : -1,
                bodyFont: getComputedStyle(document.body).fontFamily,
            };)");
        EXPECT_EQ(page["href"], "varnholt://localhost/index.html");
        EXPECT_EQ(page["title"], "Varnholt Desktop");
        EXPECT_EQ(page["scriptCount"], 1);
        EXPECT_GT(page.value("styleRules", -1), 0) << page.dump();
        // The frame keeps the product name, not the page's title.
        EXPECT_STREQ(gtk_window_get_title(window.window()), "Varnholt");
        EXPECT_STREQ(gtk_window_get_role(window.window()), "main");
    });
}

TEST_F(MainWindowTest, FrameFollowsTheDesktopsLightOrDarkPreference)
{
    EXPECT_TRUE(prefers_dark(1));
    EXPECT_FALSE(prefers_dark(0));
    EXPECT_FALSE(prefers_dark(2));

    AppearancePortal portal(1);
    ASSERT_TRUE(spin_until([&] { return portal.owned(); }, 10s));
    with_window([&](MainWindow&) {
        EXPECT_TRUE(spin_until([] { return gtk_prefers_dark(); }, 10s)) << "the frame stayed light";
        portal.change(2);
        EXPECT_TRUE(spin_until([] { return !gtk_prefers_dark(); }, 10s)) << "the frame stayed dark";
        portal.change(1);
        EXPECT_TRUE(spin_until([] { return gtk_prefers_dark(); }, 10s)) << "the frame stayed light";
    });
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// The program never makes a second window: a page's window.open, even one
// the engine's pop-up blocker lets through, gets nothing.
TEST_F(MainWindowTest, OpensNoSecondWindowForThePage)
{
    with_window([](MainWindow& window) {
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(window.web_view()), TRUE);
        const auto opened = evaluate(window.web_view(), R"(
            return [window.open('varnholt://localhost/index.html') === null,
                    window.open('https://example.com/') === null];)");
        EXPECT_EQ(opened, Json::array({ true, true }));
        pause_loop(500ms);
        GList* toplevels = gtk_window_list_toplevels();
        int shown = 0;
        for (GList* item = toplevels; item; item = item->next)
            shown += gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
        g_list_free(toplevels);
        EXPECT_EQ(shown, 1);
    });
}

TEST_F(MainWindowTest, ServesEveryAddressWithItsTypeAndTheOriginHeader)
{
    with_window([this](MainWindow& window) {
        const auto answers = evaluate(window.web_view(), R"(
            const paths = ['/VH_Mark.png', '/VH_Logo.png', '/dashboard', '/VH%5FMark.png?v=2#top', '/index.html/'];
            return Promise.all(paths.map(async path => {
                const response = await fetch(path);
                const body = await response.arrayBuffer();
                return {
                    path,
                    status: response.status,
                    type: response.headers.get('content-type'),
                    allowOrigin: response.headers.get('access-control-allow-origin'),
                    openerPolicy: response.headers.get('cross-origin-opener-policy'),
                    policy: response.headers.get('content-security-policy'),
                    caching: response.headers.get('cache-control'),
                    size: body.byteLength,
                };
            }));)");
        ASSERT_TRUE(answers.is_array()) << answers.dump();
        ASSERT_EQ(answers.size(), 5u);
        const auto size_of = [this](std::string_view key) { return static_cast<int>(m_table.find(key)->plain_size); };
        const std::vector<std::pair<std::string, int>> expected {
            { "image/png", size_of("/VH_Mark.png") },
            { "image/png", size_of("/VH_Logo.png") },
            { "text/html", size_of("/index.html") },
            { "image/png", size_of("/VH_Mark.png") },
            { "text/html", size_of("/index.html") },
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& answer = answers.at(i);
            SCOPED_TRACE(answer.dump());
            EXPECT_EQ(answer["status"], 200);
            EXPECT_EQ(answer["type"], expected[i].first);
            EXPECT_EQ(answer["size"], expected[i].second);
            EXPECT_EQ(answer["allowOrigin"], "varnholt://localhost");
            EXPECT_EQ(answer["openerPolicy"], "same-origin");
            EXPECT_TRUE(answer["policy"].is_null());
            EXPECT_TRUE(answer["caching"].is_null());
        }
    });
}

TEST_F(MainWindowTest, ClientAreaStartsAtItsSizeAndCannotShrinkBelowTheMinimum)
{
    with_window([](MainWindow& window) {
        EXPECT_EQ(client_size(window), std::make_pair(1200, 780));

        // What an X11 window manager is told, in device pixels. (A Wayland
        // compositor's view is read by the end-to-end scenario on Wayland.)
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window()));
        if (GDK_IS_X11_WINDOW(native)) {
            const int scale = gdk_window_get_scale_factor(native);
            XSizeHints hints {};
            long supplied = 0;
            ASSERT_TRUE(XGetWMNormalHints(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &hints, &supplied));
            EXPECT_TRUE(hints.flags & PMinSize);
            EXPECT_EQ(hints.min_width, 980 * scale);
            EXPECT_EQ(hints.min_height, 720 * scale);
            EXPECT_FALSE(hints.flags & PMaxSize);
        }

        // What happens when something asks for less, then for more.
        gtk_window_resize(window.window(), 400, 300);
        pause_loop(500ms);
        EXPECT_EQ(client_size(window), std::make_pair(980, 720));
        gtk_window_resize(window.window(), 1500, 1000);
        EXPECT_TRUE(spin_until([&] { return client_size(window) == std::make_pair(1500, 1000); }, 5s));
    });
}

TEST_F(MainWindowTest, DrawsAtTheScaleOfItsMonitor)
{
    with_window([](MainWindow& window) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window()));
        const int scale
            = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_window(gdk_window_get_display(native), native));
        EXPECT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(window.web_view())), scale);
        EXPECT_EQ(evaluate(window.web_view(), "return devicePixelRatio"), scale);
        // The page lays out in logical pixels, the same at every scale.
        EXPECT_EQ(evaluate(window.web_view(), "return [innerWidth, innerHeight]"), Json::array({ 1200, 780 }));
    });
}

TEST_F(MainWindowTest, UsesTheCompiledIconAtEverySize)
{
    with_window([](MainWindow& window) {
        // Every size, so the desktop need not scale one up at 200 %; the
        // default 32-pixel image among them.
        std::vector<int> sides;
        GList* icons = gtk_window_get_icon_list(window.window());
        for (GList* item = icons; item; item = item->next) {
            GdkPixbuf* icon = GDK_PIXBUF(item->data);
            sides.push_back(gdk_pixbuf_get_width(icon));
            EXPECT_EQ(gdk_pixbuf_get_height(icon), sides.back());
            if (sides.back() == kWindowIconSide) {
                const auto expected = default_window_icon_rgba();
                EXPECT_EQ(0, memcmp(gdk_pixbuf_read_pixels(icon), expected.data(), expected.size()));
            }
        }
        g_list_free(icons);
        EXPECT_EQ(sides, (std::vector { 16, 24, 32, 48, 64, 256 }));
        GList* defaults = gtk_window_get_default_icon_list();
        EXPECT_EQ(g_list_length(defaults), sides.size());
        g_list_free(defaults);
    });
}

// Real input through the X server, as a user's hands would give it.
void with_control(Display* x, const std::function<void()>& action)
{
    const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
    XTestFakeKeyEvent(x, control, True, CurrentTime);
    action();
    XTestFakeKeyEvent(x, control, False, CurrentTime);
    XFlush(x);
}

void click_button(Display* x, unsigned button)
{
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
}

void tap_key(Display* x, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(x, symbol);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
}

TEST_F(MainWindowTest, PageZoomStaysOff)
{
    with_window([](MainWindow& window) {
        WebKitWebView* view = window.web_view();
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window()));
        ASSERT_TRUE(GDK_IS_X11_WINDOW(native)) << "the input comes through the X server: run under xvfb-run";
        Display* x = GDK_WINDOW_XDISPLAY(native);
        int left = 0, top = 0;
        gdk_window_get_origin(native, &left, &top);
        XTestFakeMotionEvent(x, -1, left + 600, top + 400, CurrentTime);
        evaluate(view, "window.keys = []; addEventListener('keydown', e => keys.push(e.key)); return null");
        const auto measure = "return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio }";
        const auto before = evaluate(view, measure);

        with_control(x, [&] {
            for (const auto direction : { 4u, 5u }) // wheel up, wheel down
                click_button(x, direction);
            for (const auto key : { XK_plus, XK_equal, XK_KP_Add, XK_minus, XK_KP_Subtract })
                tap_key(x, key);
        });
        // The keys reached the page, so the input did arrive, and changed nothing.
        EXPECT_TRUE(spin_until([&] { return evaluate(view, "return keys.length").get<int>() >= 6; }, 5s))
            << evaluate(view, "return keys").dump();
        EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
        EXPECT_EQ(evaluate(view, measure), before);

        // Whatever else asks for a zoom level is overruled.
        webkit_web_view_set_zoom_level(view, 2.0);
        EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
    });
}

bool console_rendered(WebKitWebView* view);

// Presses `symbol` with the modifiers held, through the X server.
void chord(Display* x, std::initializer_list<KeySym> modifiers, KeySym symbol)
{
    for (const KeySym modifier : modifiers)
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, modifier), True, CurrentTime);
    tap_key(x, symbol);
    for (const KeySym modifier : modifiers)
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, modifier), False, CurrentTime);
    XFlush(x);
}

// Clicks the page at a point given in CSS pixels, through the X server.
void click_at(Display* x, WebKitWebView* view, int css_x, int css_y, unsigned button)
{
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(view));
    const int scale = gdk_window_get_scale_factor(native);
    int left = 0, top = 0;
    gdk_window_get_origin(native, &left, &top);
    XTestFakeMotionEvent(x, -1, (left + css_x) * scale, (top + css_y) * scale, CurrentTime);
    click_button(x, button);
    XFlush(x);
}

// Puts `element` (HTML) over the page at 100, 100 (300 × 40 CSS pixels) and
// clicks it with `button`.
void place_and_click(Display* x, WebKitWebView* view, const std::string& element, unsigned button)
{
    evaluate(view,
        "document.body.insertAdjacentHTML('afterbegin', '" + element
            + "'); document.body.firstElementChild.style.cssText ="
              " 'position:fixed;left:100px;top:100px;width:300px;height:40px;display:block;z-index:9'; return null");
    click_at(x, view, 250, 120, button);
}

Display* x_display_of(MainWindow& window)
{
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window()));
    return GDK_IS_X11_WINDOW(native) ? GDK_WINDOW_XDISPLAY(native) : nullptr;
}

TEST_F(MainWindowTest, BrowserKeysDoNothingAndTheWindowsOwnKeysReachTheWindow)
{
    with_window([](MainWindow& window) {
        WebKitWebView* view = window.web_view();
        Display* x = x_display_of(window);
        ASSERT_NE(x, nullptr) << "the input comes through the X server: run under xvfb-run";
        gtk_widget_grab_focus(GTK_WIDGET(view));
        evaluate(view, R"(window.keys = []; window.stayed = true;
            addEventListener('keydown', e => ['Control', 'Alt', 'Shift'].includes(e.key)
                || keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + e.key));
            return null)");
        // Reload, reload, print, find, back, developer tools: nothing, and the page sees none.
        chord(x, {}, XK_F5);
        chord(x, { XK_Control_L }, XK_r);
        chord(x, { XK_Control_L }, XK_p);
        chord(x, { XK_Control_L }, XK_f);
        chord(x, { XK_Alt_L }, XK_Left);
        chord(x, { XK_Control_L, XK_Shift_L }, XK_i);
        // Typing and the clipboard's keys reach the page.
        chord(x, {}, XK_a);
        chord(x, { XK_Control_L }, XK_c);
        ASSERT_TRUE(spin_until([&] { return evaluate(view, "return keys").size() >= 2; }, 5s));
        pause_loop(300ms);
        EXPECT_EQ(evaluate(view, "return keys"), Json::array({ "a", "ctrl+c" }));
        EXPECT_EQ(evaluate(view, "return window.stayed ?? false"), true) << "the console was reloaded";

        chord(x, { XK_Alt_L }, XK_F4);
        EXPECT_TRUE(spin_until([&] { return window.window() == nullptr; }, 5s)) << "Alt+F4 left the window open";
    });
}

TEST_F(MainWindowTest, TheContextMenuOffersOnlyTheClipboardsCommands)
{
    with_window([](MainWindow& window) {
        WebKitWebView* view = window.web_view();
        Display* x = x_display_of(window);
        ASSERT_NE(x, nullptr) << "the input comes through the X server: run under xvfb-run";
        // Connected after the window's own handler: it sees what that one left,
        // and keeps the menu from showing.
        std::vector<std::vector<int>> menus;
        const auto recorder = g_signal_connect(view, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
                std::vector<int> actions;
                for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
                    actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
                static_cast<std::vector<std::vector<int>>*>(data)->push_back(actions);
                return TRUE;
            }),
            &menus);
        place_and_click(x, view, R"(<input value="some text">)", 3);
        ASSERT_TRUE(spin_until([&] { return !menus.empty(); }, 5s)) << "no context menu on the field";
        const std::vector<int> offered = menus.back();
        for (const int action : offered)
            EXPECT_TRUE(action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY
                || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
                << "offered action " << action;
        EXPECT_NE(std::find(offered.begin(), offered.end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), offered.end());
        EXPECT_NE(std::find(offered.begin(), offered.end(), WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), offered.end());

        // Off a field, with nothing selected, the engine offers only
        // navigation: no menu at all.
        menus.clear();
        click_at(x, view, 700, 600, 3);
        pause_loop(500ms);
        EXPECT_TRUE(menus.empty()) << "a menu on the page: " << ::testing::PrintToString(menus.front());
        g_signal_handler_disconnect(view, recorder);
    });
}

// One behaviour for every way a page asks for a window: what the operator
// asked for opens in the browser under the page's grant, what a script asked
// for alone opens nothing, and the program never opens a second window.
TEST_F(MainWindowTest, ANewWindowTheOperatorAskedForOpensInTheBrowser)
{
    give_commands();
    with_window([this](MainWindow& window) {
        WebKitWebView* view = window.web_view();
        Display* x = x_display_of(window);
        ASSERT_NE(x, nullptr) << "the input comes through the X server: run under xvfb-run";
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
        // A script on its own, with no input: the page opens a window as it loads.
        auto* opener_script = webkit_user_script_new("window.open('https://script.example/')",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), opener_script);
        webkit_user_script_unref(opener_script);
        webkit_web_view_reload(view);
        ASSERT_TRUE(spin_until([&] { return console_rendered(view); }));
        pause_loop(500ms);
        EXPECT_EQ(m_opened->take(), std::vector<std::string> {});

        place_and_click(x, view, R"(<a href="https://middle.example/x">link</a>)", 2);
        std::vector<std::string> opened;
        EXPECT_TRUE(spin_until(
            [&] {
                auto more = m_opened->take();
                opened.insert(opened.end(), more.begin(), more.end());
                return !opened.empty();
            },
            5s));
        EXPECT_EQ(opened, std::vector<std::string> { "https://middle.example/x" });
        EXPECT_EQ(evaluate(view, "return location.href"), "varnholt://localhost/index.html");
    });
}

// A link dragged from another window and dropped onto the view: the engine
// would load it in place of the console.
TEST_F(MainWindowTest, ADropNeverReplacesTheConsole)
{
    with_window([](MainWindow& window) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window()));
        ASSERT_TRUE(GDK_IS_X11_WINDOW(native)) << "the input comes through the X server: run under xvfb-run";
        Display* x = GDK_WINDOW_XDISPLAY(native);

        // The drag's source: a window of the test's own holding a link.
        GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(source_window), 160, 160);
        gtk_window_move(GTK_WINDOW(source_window), 0, 0);
        GtkWidget* link = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(source_window), link);
        GtkTargetEntry uris { const_cast<gchar*>("text/uri-list"), 0, 0 };
        gtk_drag_source_set(link, GDK_BUTTON1_MASK, &uris, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
        const auto give_link = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
            const gchar* list[] = { "https://example.com/dropped", nullptr };
            gtk_selection_data_set_uris(data, const_cast<gchar**>(list));
        };
        g_signal_connect(link, "drag-data-get", G_CALLBACK(give_link), nullptr);
        bool ended = false;
        g_signal_connect(link, "drag-end",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer done) { *static_cast<bool*>(done) = true; }), &ended);
        gtk_widget_show_all(source_window);
        pause_loop(500ms);

        int source_x = 0, source_y = 0, view_x = 0, view_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(source_window), &source_x, &source_y);
        gdk_window_get_origin(native, &view_x, &view_y);
        XTestFakeMotionEvent(x, -1, source_x + 80, source_y + 80, CurrentTime);
        XFlush(x);
        pause_loop(100ms);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XFlush(x);
        pause_loop(100ms);
        // In steps, as a hand moves, so the source sees a drag begin and the
        // view sees it arrive.
        for (int step = 1; step <= 20; ++step) {
            XTestFakeMotionEvent(x, -1, source_x + 80 + (view_x + 600 - source_x - 80) * step / 20,
                source_y + 80 + (view_y + 400 - source_y - 80) * step / 20, CurrentTime);
            XFlush(x);
            pause_loop(50ms);
        }
        pause_loop(300ms);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
        EXPECT_TRUE(spin_until([&] { return ended; }, 10s)) << "no drag took place";
        pause_loop(2s);
        EXPECT_STREQ(webkit_web_view_get_uri(window.web_view()), "varnholt://localhost/index.html");
        gtk_widget_destroy(source_window);
    });
}

TEST_F(MainWindowTest, KeepsWebStorageAcrossWindows)
{
    with_window([](MainWindow& window) {
        evaluate(window.web_view(), "localStorage.setItem('profile-probe', 'kept'); return null");
    });
    // The profile holds the page's storage: the user's alone, even when an
    // older version left it open to others.
    std::filesystem::permissions(s_home / "profile", static_cast<std::filesystem::perms>(0755));
    with_window([](MainWindow& window) {
        EXPECT_EQ(evaluate(window.web_view(), "return localStorage.getItem('profile-probe')"), "kept");
    });
    EXPECT_EQ(std::filesystem::status(s_home / "profile").permissions(), std::filesystem::perms::owner_all);
}

// The web processes that this test process started (through any sandbox
// helper in between), killed as a crash would end them.
int kill_web_processes()
{
    auto parent_of = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            return pid_t(0);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        return ppid;
    };
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command.rfind("WebKitWebProces", 0) != 0)
            continue;
        const pid_t pid = std::stoi(name);
        for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
            if (up == ::getpid()) {
                killed += ::kill(pid, SIGKILL) == 0;
                break;
            }
        }
    }
    return killed;
}

// The program's own lines among what the web engine may also have written.
std::vector<std::string> our_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Varnholt: "))
            lines.push_back(line);
    return lines;
}

bool console_rendered(WebKitWebView* view)
{
    if (webkit_web_view_is_loading(view))
        return false;
    const auto children = evaluate(view, "return document.getElementById('root')?.childNodes.length ?? 0");
    return children.is_number() && children.get<int>() > 0;
}

TEST_F(MainWindowTest, ADeadWebProcessIsReplacedByTheEntryPageWithoutATightLoop)
{
    with_window([](MainWindow& window) {
        WebKitWebView* view = window.web_view();
        evaluate(view, "window.beforeCrash = true; return null");
        ::testing::internal::CaptureStderr();
        ASSERT_GT(kill_web_processes(), 0);
        const bool back = spin_until(
            [&] { return console_rendered(view) && evaluate(view, "return window.beforeCrash ?? false") == false; });
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(back) << "the console did not come back";
        EXPECT_EQ(evaluate(view, "return location.href"), "varnholt://localhost/index.html");
        EXPECT_EQ(our_lines(said),
            std::vector<std::string> { "Varnholt: the web view's process crashed; reloading the console" });

        // Dying again at once: the next reload waits.
        evaluate(view, "window.beforeCrash = true; return null");
        ::testing::internal::CaptureStderr();
        ASSERT_GT(kill_web_processes(), 0);
        EXPECT_TRUE(spin_until(
            [&] { return console_rendered(view) && evaluate(view, "return window.beforeCrash ?? false") == false; }));
        said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(our_lines(said),
            std::vector<std::string> { "Varnholt: the web view's process crashed; reloading the console in 1 s" });
    });
}

} // namespace
} // namespace varnholt::platform
