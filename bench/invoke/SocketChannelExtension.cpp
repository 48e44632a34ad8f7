// A measurement, not product code: a web-process extension that gives the
// page `__varnholtSocketCall(text, done)`, which sends `text` as one line
// over a Unix socket of the host's and calls `done` with the line that
// answers it. It shows what a call costs when the page's process speaks to
// the host directly instead of through the engine's script messages.

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <webkit2/webkit-web-extension.h>

#include <deque>
#include <string>

namespace {

struct Channel {
    GSocket* socket = nullptr;
    std::deque<JSCValue*> waiting; // answered in the order sent
    std::string received;
};

Channel g_channel;

gboolean on_readable(GSocket* socket, GIOCondition, gpointer)
{
    char buffer[4096];
    for (;;) {
        const gssize got = g_socket_receive(socket, buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0)
            break;
        g_channel.received.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t end;
    while ((end = g_channel.received.find('\n')) != std::string::npos && !g_channel.waiting.empty()) {
        const std::string line = g_channel.received.substr(0, end);
        g_channel.received.erase(0, end + 1);
        JSCValue* done = g_channel.waiting.front();
        g_channel.waiting.pop_front();
        JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, line.c_str(), G_TYPE_NONE);
        g_clear_object(&result);
        g_object_unref(done);
    }
    return G_SOURCE_CONTINUE;
}

void socket_call(const char* text, JSCValue* done, gpointer)
{
    if (!g_channel.socket || !text)
        return;
    std::string line = std::string(text) + "\n";
    g_socket_send(g_channel.socket, line.data(), line.size(), nullptr, nullptr);
    g_channel.waiting.push_back(JSC_VALUE(g_object_ref(done)));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, "__varnholtSocketCall", G_CALLBACK(socket_call), nullptr,
        nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__varnholtSocketCall", function);
    g_object_unref(function);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data)
{
    const char* path = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
    GSocketAddress* address = g_unix_socket_address_new(path);
    const bool connected = socket && g_socket_connect(socket, address, nullptr, nullptr);
    g_object_unref(address);
    if (!connected) {
        g_clear_object(&socket);
        return;
    }
    g_socket_set_blocking(socket, FALSE);
    g_channel.socket = socket;
    GSource* source = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(source, G_SOURCE_FUNC(on_readable), nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
