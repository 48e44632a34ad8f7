/*
 * Subscribes to the portal's change signal and asks once for the current value; both answers go
 * through apply(), which unwraps the number and hands the callback a bool. The callbacks arrive on
 * the GLib main context that was the constructing thread's default. Since the request is
 * asynchronous, on_read() can run after the follower is gone and has to look at the error before
 * it touches `self`.
 */
#include "host/platform/linux/ColorSchemeFollower.h"

#include <cstring>

namespace varnholt::platform {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";

} // namespace

void ColorSchemeFollower::apply(GVariant* value) const
{
    // Read wraps the value once more than ReadOne does.
    GVariantPtr inner = GVariantPtr::retain(value);
    // Unwraps to any depth: ReadOne's <uint32 1> takes one round, Read's <<uint32 1>> two, and
    // both end as 1, which is dark. A value of another type is dropped without telling the
    // callback.
    while (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
        inner = GVariantPtr::adopt(g_variant_get_variant(inner.get()));
    if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
        return;
    m_changed(prefers_dark(g_variant_get_uint32(inner.get())));
}

bool prefers_dark(guint32 color_scheme)
{
    // No preference (0), light (2) and numbers unknown here all give false.
    return color_scheme == 1;
}

ColorSchemeFollower::ColorSchemeFollower(Changed changed)
    : m_changed(std::move(changed))
    , m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
    m_bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a bus the subscription stays 0, which the destructor takes as nothing to undo.
    if (!m_bus)
        return;
    // Subscribed before the first read, so a change made while that read is under way is not
    // missed.
    m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath,
        kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeFollower::on_changed, this, nullptr);
    read("ReadOne");
}

ColorSchemeFollower::~ColorSchemeFollower()
{
    g_cancellable_cancel(m_cancellable.get());
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void ColorSchemeFollower::read(const char* method)
{
    // Asynchronous: a portal that is slow to start never holds up the window.
    g_dbus_connection_call(m_bus.get(), kPortal, kPortalPath, kSettings, method,
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
        m_cancellable.get(), &ColorSchemeFollower::on_read, this);
}

void ColorSchemeFollower::on_read(GObject* bus, GAsyncResult* result, gpointer self)
{
    GErrorPtr error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    if (!reply) {
        // Cancelled: the follower is gone.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        auto* follower = static_cast<ColorSchemeFollower*>(self);
        // The flag limits the fallback to one try: a portal that knows neither method is not asked
        // again.
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) && !follower->m_tried_read) {
            follower->m_tried_read = true;
            follower->read("Read");
        }
        return;
    }
    auto value = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    static_cast<ColorSchemeFollower*>(self)->apply(value.get());
}

void ColorSchemeFollower::on_changed(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const gchar* area = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // `area` and `key` point into `parameters`, while `value` comes as a new reference that `held`
    // releases.
    g_variant_get(parameters, "(&s&sv)", &area, &key, &value);
    auto held = GVariantPtr::adopt(value);
    if (std::strcmp(area, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0)
        static_cast<ColorSchemeFollower*>(self)->apply(held.get());
}

} // namespace varnholt::platform
