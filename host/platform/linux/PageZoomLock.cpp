#include "platform/linux/PageZoomLock.h"

namespace varnholt::platform {

namespace {

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer)
{
    // Swallowed before the web view's own handler sees it.
    return (event->state & GDK_CONTROL_MASK) != 0;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer)
{
    if ((event->state & GDK_CONTROL_MASK) == 0)
        return FALSE;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        return TRUE;
    default:
        return FALSE;
    }
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer)
{
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

} // namespace

void lock_page_zoom(WebKitWebView* view)
{
    webkit_web_view_set_zoom_level(view, 1.0);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
}

} // namespace varnholt::platform
