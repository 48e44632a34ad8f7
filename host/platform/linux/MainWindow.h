#pragma once

#include "host/platform/ConsoleView.h"
#include "host/platform/WindowShell.h"
#include "host/platform/linux/ColorSchemeFollower.h"
#include "host/platform/linux/GlibPtr.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace varnholt::platform {

// The web view's settings: script on, and every feature the console never
// uses off, so the web process sets none of them up.
GObjectPtr<WebKitSettings> make_web_view_settings();

// The one top-level window and the web view that fills it, built from the
// window configuration. The window ends the loop through `on_closed` when the
// user closes it.
class MainWindow final : public ConsoleView {
public:
    // Throws WindowCreationError. `setup` must outlive the window.
    MainWindow(const MainWindowSetup& setup, std::function<void()> on_closed);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return m_window ? GTK_WINDOW(m_window) : nullptr; }
    WebKitWebView* web_view() const { return m_view; }

private:
    void reload_page() override;
    void end_frozen_page() override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void set_frame_dark(bool dark) override;
    void close_window() override;
    void show_window_menu() override;

    static void on_destroy(GtkWidget*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_responsive_changed(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

    // The frame light or dark as the desktop prefers, from before it shows.
    ColorSchemeFollower m_color_scheme;
    GObjectPtr<WebKitWebContext> m_context;
    // Owned by GTK's list of top-levels until destroyed; cleared on "destroy".
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::function<void()> m_on_closed;
    // A dead web process is replaced by loading the entry page again.
    std::string m_entry_url;
    // While the page does not answer, its report is repeated on this.
    AttachedSourcePtr m_frozen_reports;
    // The key being handled, for a window menu shown where it was pressed.
    GdkEventKey* m_key_event = nullptr;
};

} // namespace varnholt::platform
