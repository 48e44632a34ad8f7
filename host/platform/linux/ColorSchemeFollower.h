#pragma once

#include "host/platform/linux/GlibPtr.h"

#include <gio/gio.h>

#include <functional>

namespace varnholt::platform {

// Whether the desktop's `color-scheme` preference (org.freedesktop.appearance:
// 0 none, 1 prefer dark, 2 prefer light) asks for a dark frame.
bool prefers_dark(guint32 color_scheme);

// Follows the desktop portal's light or dark preference, the one setting
// GNOME and KDE both publish there (GTK 3 does not read it by itself), and
// tells `changed` whether it asks for dark. Without a session bus or a portal
// nothing is told.
class ColorSchemeFollower {
public:
    using Changed = std::function<void(bool dark)>;
    explicit ColorSchemeFollower(Changed changed);
    ~ColorSchemeFollower();
    ColorSchemeFollower(const ColorSchemeFollower&) = delete;
    ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

private:
    void read(const char* method);
    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_changed(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self);

    void apply(GVariant* value) const;

    Changed m_changed;
    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<GCancellable> m_cancellable;
    guint m_subscription = 0;
    // ReadOne first; portals older than it only have Read.
    bool m_tried_read = false;
};

} // namespace varnholt::platform
