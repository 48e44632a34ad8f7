// The program's web-process extension: it gives the main frame's document
// `__varnholtPageChannel(text, done)`, which sends the bridge's call text to
// the host over the page's own channel and calls `done` with the answer
// text. The host hands a channel (one end of a socket pair) only to a page
// of the content origin that it saw committed, and ends it at the next
// commit; this side also binds it to the one document it arrived for. The
// function answers false whenever the document holds no channel, and the
// bridge then uses the engine's script messages (ChannelProtocol.h). A call
// the channel took is answered, with an error when the channel ends first. It
// waits a short while
// for its answer and resolves it before the page's script goes on (see
// LoopHold.h); an answer that comes later arrives through the main loop.

#include "host/content/ContentOrigin.h"
#include "host/dispatch/BridgeErrors.h"
#include "host/platform/linux/channel/ChannelProtocol.h"
#include "host/platform/linux/channel/FrameStream.h"
#include "host/platform/linux/channel/LoopHold.h"
#include "host/platform/linux/channel/ScriptHandles.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace varnholt::platform {
namespace {

// The channel of one page's current document, with the calls waiting for
// their answers.
struct PageLine {
    std::unique_ptr<FrameStream> stream;
    std::map<std::uint32_t, HeldFunction> waiting;
    std::uint32_t next_number = 0;

    void end()
    {
        stream.reset();
        waiting.clear();
    }
};

// By page id; a page's entry goes with the page.
std::map<guint64, PageLine> g_lines;

// Of the web process's main thread, which runs every page's script.
LoopHold g_hold;

void on_answer(guint64 page_id, std::uint32_t number, const std::string& text)
{
    auto line = g_lines.find(page_id);
    if (line == g_lines.end())
        return;
    auto waiting = line->second.waiting.find(number);
    if (waiting == line->second.waiting.end())
        return;
    const HeldFunction done = std::move(waiting->second);
    line->second.waiting.erase(waiting);
    // May run any of the page's script, which may call again.
    call_with(done, text);
}

// The host ended the channel (a page that leaves too many answers unread
// loses it), or it failed: the calls still waiting on it are answered with an
// error, as every call is.
void on_channel_ended(guint64 page_id)
{
    auto line = g_lines.find(page_id);
    if (line == g_lines.end())
        return;
    const auto waiting = std::exchange(line->second.waiting, {});
    const std::string answer = nlohmann::json::array({ 0, bridge_errors::channel_ended() }).dump();
    // Each may run any of the page's script, which may call again.
    for (const auto& [number, done] : waiting)
        call_with(done, answer);
}

// `__varnholtPageChannel(text, done)` of the page whose document it was made for.
JSValueRef call_host(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t count,
    const JSValueRef arguments[], JSValueRef*)
{
    const guint64 page_id = reinterpret_cast<std::uintptr_t>(JSObjectGetPrivate(function));
    const JSValueRef refused = JSValueMakeBoolean(context, false);
    auto line = g_lines.find(page_id);
    if (line == g_lines.end() || !line->second.stream || !line->second.stream->open() || count < 2
        || !JSValueIsObject(context, arguments[1]))
        return refused;
    const JSObjectRef done = JSValueToObject(context, arguments[1], nullptr);
    if (!done || !JSObjectIsFunction(context, done))
        return refused;
    // A longer call would end the channel; it takes the script message.
    const auto text = script_text(context, arguments[0], page_channel::kMaxCallBytes);
    if (!text)
        return refused;
    const std::uint32_t number = line->second.next_number++;
    if (!line->second.stream->send(number, *text))
        return refused;
    line->second.waiting.emplace(number, hold_function(context, done));
    g_hold.wait_if_allowed([&](std::chrono::microseconds limit, std::chrono::microseconds look) {
        line->second.stream->read_until(
            [page_id, number] {
                const auto found = g_lines.find(page_id);
                return found == g_lines.end() || !found->second.waiting.contains(number);
            },
            limit, look);
    });
    return JSValueMakeBoolean(context, true);
}

// Callable objects that carry their page's id.
JSClassRef channel_function_class()
{
    static const JSClassRef made = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "PageChannel";
        definition.callAsFunction = call_host;
        return JSClassCreate(&definition);
    }();
    return made;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    const guint64 page_id = webkit_web_page_get_id(page);
    // A new document: the last one's channel ends with it.
    g_lines[page_id].end();

    // The C interface of the page's context; its accessor is marked as
    // replaced by the GObject one, whose calls cost several times more.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The page's id rides as the function's private data.
    static_assert(sizeof(void*) >= sizeof(guint64));
    const JSObjectRef function = JSObjectMake(
        context, channel_function_class(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(page_id)));
    // Neither writable nor deletable: no later script can put a function of
    // its own in its place.
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), script_string(page_channel::kScriptFunction).get(),
        function, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete | kJSPropertyAttributeDontEnum,
        nullptr);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), page_channel::kHandOverMessage) != 0)
        return FALSE;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!fds || g_unix_fd_list_get_length(fds) != 1)
        return TRUE;
    // Only for a document of ours: a channel that comes late, after the page
    // has moved on to another address, is refused here too.
    const char* address = webkit_web_page_get_uri(page);
    if (!address || !is_content_origin(address))
        return TRUE;
    // A copy of the list's descriptor, which the stream takes over.
    Descriptor fd(g_unix_fd_list_get(fds, 0, nullptr));
    if (!fd)
        return TRUE;
    const guint64 page_id = webkit_web_page_get_id(page);
    PageLine& line = g_lines[page_id];
    line.end();
    line.stream = std::make_unique<FrameStream>(
        std::move(fd), page_channel::kMaxAnswerBytes,
        [page_id](std::uint32_t number, std::string text) { on_answer(page_id, number, text); },
        [page_id] { on_channel_ended(page_id); });
    return TRUE;
}

void on_page_gone(gpointer page_id, GObject*)
{
    g_lines.erase(*static_cast<guint64*>(page_id));
    g_free(page_id);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    const guint64 page_id = webkit_web_page_get_id(page);
    g_lines.emplace(page_id, PageLine {});
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, g_memdup2(&page_id, sizeof page_id));
}

} // namespace
} // namespace varnholt::platform

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    using namespace varnholt::platform;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
