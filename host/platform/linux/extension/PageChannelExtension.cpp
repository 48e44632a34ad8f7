// The program's web-process extension: it gives the main frame's document
// `__varnholtPageChannel(text, done)`, which sends the bridge's call text to
// the host over the page's own channel and calls `done` with the answer
// text. The host hands a channel (one end of a socket pair) only to a page
// of the content origin that it saw committed, and ends it at the next
// commit; this side also binds it to the one document it arrived for. The
// function answers false whenever the document holds no channel, and the
// bridge then uses the engine's script messages. A call waits a short while
// for its answer and resolves it before the page's script goes on (see
// LoopHold.h); an answer that comes later arrives through the main loop.

#include "host/content/ContentOrigin.h"
#include "host/platform/linux/FrameStream.h"
#include "host/platform/linux/PageChannelProtocol.h"
#include "host/platform/linux/extension/LoopHold.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace varnholt::platform {
namespace {

using JscValuePtr = GObjectPtr<JSCValue>;

// The channel of one page's current document, with the calls waiting for
// their answers.
struct PageLine {
    std::unique_ptr<FrameStream> stream;
    std::map<std::uint32_t, JscValuePtr> waiting;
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
    const JscValuePtr done = std::move(waiting->second);
    line->second.waiting.erase(waiting);
    // May run any of the page's script, which may call again.
    const auto result
        = JscValuePtr::adopt(jsc_value_function_call(done.get(), G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
}

gboolean call_host(const char* text, JSCValue* done, gpointer data)
{
    const guint64 page_id = *static_cast<guint64*>(data);
    auto line = g_lines.find(page_id);
    // A longer call would end the channel; it takes the script message.
    if (line == g_lines.end() || !line->second.stream || !line->second.stream->open() || !text
        || std::strlen(text) > page_channel::kMaxCallBytes || !jsc_value_is_function(done))
        return FALSE;
    const std::uint32_t number = line->second.next_number++;
    if (!line->second.stream->send(number, text))
        return FALSE;
    line->second.waiting.emplace(number, JscValuePtr::retain(done));
    g_hold.wait_if_allowed([&](std::chrono::microseconds limit, std::chrono::microseconds look) {
        line->second.stream->read_until(
            [page_id, number] {
                const auto found = g_lines.find(page_id);
                return found == g_lines.end() || !found->second.waiting.contains(number);
            },
            limit, look);
    });
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    const guint64 page_id = webkit_web_page_get_id(page);
    // A new document: the last one's channel ends with it.
    g_lines[page_id].end();

    const auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    const auto function
        = JscValuePtr::adopt(jsc_value_new_function(context.get(), page_channel::kScriptFunction, G_CALLBACK(call_host),
            g_memdup2(&page_id, sizeof page_id), g_free, G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
    const auto global = JscValuePtr::adopt(jsc_context_get_global_object(context.get()));
    // Neither writable nor configurable: no later script can put a function
    // of its own in its place.
    jsc_value_object_define_property_data(
        global.get(), page_channel::kScriptFunction, JSCValuePropertyFlags(0), function.get());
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
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0)
        return TRUE;
    const guint64 page_id = webkit_web_page_get_id(page);
    PageLine& line = g_lines[page_id];
    line.end();
    line.stream = FrameStream::adopt(
        fd, page_channel::kMaxAnswerBytes,
        [page_id](std::uint32_t number, std::string text) { on_answer(page_id, number, text); },
        [page_id] {
            // The host ended the channel: calls still waiting are never answered,
            // as a page that has gone is not.
            auto found = g_lines.find(page_id);
            if (found != g_lines.end())
                found->second.waiting.clear();
        });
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
