#include "host/platform/linux/PageZoomLock.h"

namespace varnholt::platform {

namespace {

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer)
{
    // Swallowed before the web view's own handler could zoom with it.
    return (event->state & GDK_CONTROL_MASK) != 0;
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer)
{
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

} // namespace

void lock_page_zoom(WebKitWebView* view)
{
    // The zoom keys need no handler: the web view binds no zoom to them and
    // passes them on to the page like any other key.
    webkit_web_view_set_zoom_level(view, 1.0);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
}

} // namespace varnholt::platform
