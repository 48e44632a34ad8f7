#include "host/platform/linux/ScriptMessageBridge.h"

#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "host/dispatch/PageCalls.h"
#include "host/platform/BridgeScript.h"
#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/channel/PageChannel.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::platform {

namespace {

constexpr const char* kChannel = "varnholt";

using ReplyPtr = GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref, webkit_script_message_reply_ref>;
using UserScriptPtr = GlibPtr<WebKitUserScript, webkit_user_script_unref>;

// The addresses of the page shown, as the UI thread learns them, for the
// channel's thread too, which cannot ask the web view; the shown one changes
// as soon as a navigation starts.
class PageAddresses {
public:
    void set(const char* shown, std::optional<std::string> committed = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        m_shown = shown ? shown : "";
        if (committed)
            m_committed = std::move(*committed);
    }
    // Carries one call of the page now shown.
    void carry(const PageCalls& calls, std::string_view text, PageCalls::Reply reply, AnswerThread where) const
    {
        std::unique_lock lock(m_mutex);
        const std::string shown = m_shown;
        const std::string committed = m_committed;
        lock.unlock();
        calls.call(text, { shown, committed }, std::nullopt, std::move(reply), where);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_shown;
    std::string m_committed;
};

// Shared by the signal handlers of one web view; holds the view weakly, so it
// never keeps a closed window's view alive.
struct BridgeState {
    BridgeState(WebKitWebView* view, Dispatcher& dispatcher, std::string label)
        : calls(dispatcher, std::move(label))
    {
        g_weak_ref_init(&web_view, view);
    }
    ~BridgeState() { g_weak_ref_clear(&web_view); }
    BridgeState(const BridgeState&) = delete;
    BridgeState& operator=(const BridgeState&) = delete;

    PageCalls calls;
    GWeakRef web_view;
    // The page now shown, from the moment it was committed; read by the
    // channel's thread too.
    const std::shared_ptr<PageAddresses> addresses = std::make_shared<PageAddresses>();
    // The direct line to the page now committed, when it is one of ours.
    std::unique_ptr<FrameLine> channel;
};

using StateRef = std::shared_ptr<BridgeState>;

void release_state(gpointer data, GClosure*)
{
    delete static_cast<StateRef*>(data);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    const StateRef& state = *static_cast<StateRef*>(data);
    const auto view = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&state->web_view)));
    // Only the bridge's own text messages can carry the launch key.
    if (!view || !jsc_value_is_string(value))
        return TRUE;
    const auto text = GCharPtr::adopt(jsc_value_to_string(value));
    // The page's reply channel, with the script context that makes the
    // answer's value.
    auto pending = std::make_shared<std::pair<ReplyPtr, GObjectPtr<JSCContext>>>(
        ReplyPtr::retain(reply), GObjectPtr<JSCContext>::retain(jsc_value_get_context(value)));
    state->addresses->carry(
        state->calls, text ? text.get() : "",
        [pending](const std::string& answer) {
            const auto result
                = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending->second.get(), answer.c_str()));
            webkit_script_message_reply_return_value(pending->first.get(), result.get());
        },
        AnswerThread::ui);
    return TRUE;
}

// Opens the direct line to a page of ours just committed. A call on it takes
// the same way in as the page's script messages, from the line's own thread,
// and its answer goes straight back on the line from the worker that has it;
// the next commit ends the line, and with it every answer still to come.
void open_page_channel(const StateRef& state, WebKitWebView* view)
{
    state->channel = PageChannel::open(
        view, [calls = state->calls, addresses = state->addresses](std::string text, FrameLine::Reply reply) {
            addresses->carry(
                calls, text, [reply = std::move(reply)](const std::string& answer) { reply.send(answer); },
                AnswerThread::any);
        });
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data)
{
    const StateRef& state = *static_cast<StateRef*>(data);
    state->addresses->set(webkit_web_view_get_uri(view));
}

// The window is going: no call of its page may reach the dispatcher after it.
void on_view_destroyed(WebKitWebView*, gpointer data)
{
    const StateRef& state = *static_cast<StateRef*>(data);
    state->channel.reset();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const StateRef& state = *static_cast<StateRef*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string committed = uri ? uri : "";
    // The last page's line ends with it, before its calls count as another
    // page's; only a page of ours gets a new one.
    state->channel.reset();
    state->calls.page_changed();
    state->addresses->set(uri, committed);
    if (is_content_origin(committed))
        open_page_channel(state, view);
}

} // namespace

void install_command_bridge(WebKitWebView* web_view, Dispatcher& dispatcher, std::string window_label)
{
    auto state = std::make_shared<BridgeState>(web_view, dispatcher, std::move(window_label));
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);

    // The engine picks the script by the document's address: the keyed one
    // for the content origin's pages alone, the keyless one for all others.
    const std::string content_pages = std::string(kContentOrigin) + "/*";
    const char* const content_only[] = { content_pages.c_str(), nullptr };
    const auto add = [manager](const std::string& source, const char* const* allow, const char* const* block) {
        const auto script = UserScriptPtr::adopt(webkit_user_script_new(source.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block));
        webkit_user_content_manager_add_script(manager, script.get());
    };
    add(bridge_script(dispatcher.launch_key()), content_only, nullptr);
    add(keyless_bridge_script(), nullptr, content_only);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
    // Each handler holds the state until its instance lets it go.
    const auto connect = [&state](gpointer instance, const std::string& signal, GCallback handler) {
        g_signal_connect_data(instance, signal.c_str(), handler, new StateRef(state), release_state, GConnectFlags(0));
    };
    connect(manager, std::string("script-message-with-reply-received::") + kChannel, G_CALLBACK(on_message));
    connect(web_view, "load-changed", G_CALLBACK(on_load_changed));
    connect(web_view, "notify::uri", G_CALLBACK(on_uri_changed));
    connect(web_view, "destroy", G_CALLBACK(on_view_destroyed));
}

} // namespace varnholt::platform
