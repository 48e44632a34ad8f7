#include "host/platform/linux/Automation.h"

#include "host/platform/linux/GlibPtr.h"

#include <fstream>
#include <string>
#include <string_view>

namespace varnholt::platform::automation {

namespace {

constexpr std::string_view automation_flag = "--automation";

// The driver matches these against the browserName and browserVersion a
// client asks for.
constexpr const char* application_name = "varnholt";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view)
{
    // One window, one view: every "new" browsing context is the main view.
    return WEBKIT_WEB_VIEW(view);
}

// The driver's "close window" asks the view to close; the window then closes
// as it does when the operator closes it, which ends the program.
void on_close(WebKitWebView* view, gpointer)
{
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(window))
        gtk_window_close(GTK_WINDOW(window));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view)
{
    const auto info
        = GlibPtr<WebKitApplicationInfo, webkit_application_info_unref>::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), application_name);
    webkit_application_info_set_version(
        info.get(), VARNHOLT_VERSION_MAJOR, VARNHOLT_VERSION_MINOR, VARNHOLT_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info.get());
    // Tied to the view, so a session outliving the window never answers a dead one.
    g_signal_connect_object(session, "create-web-view", G_CALLBACK(on_create_web_view), view, G_CONNECT_DEFAULT);
}

} // namespace

bool session_requested()
{
    // The program takes no arguments anywhere else, so the flag is read here
    // rather than threaded through start-up.
    static const bool requested = [] {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string argument;
        std::getline(cmdline, argument, '\0'); // the program itself
        while (std::getline(cmdline, argument, '\0'))
            if (argument == automation_flag)
                return true;
        return false;
    }();
    return requested;
}

void serve_session(WebKitWebContext* context, WebKitWebView* view)
{
    // Started without the flag, this build behaves as the default one.
    if (!session_requested())
        return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect_object(context, "automation-started", G_CALLBACK(on_automation_started), view, G_CONNECT_DEFAULT);
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
}

} // namespace varnholt::platform::automation
