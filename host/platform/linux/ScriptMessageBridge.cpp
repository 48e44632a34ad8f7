#include "host/platform/linux/ScriptMessageBridge.h"

#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "host/platform/BridgeScript.h"
#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/OriginMatch.h"
#include "host/platform/linux/PageChannel.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

namespace varnholt::platform {

namespace {

constexpr const char* kChannel = "varnholt";

using ReplyPtr = GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref, webkit_script_message_reply_ref>;
using UserScriptPtr = GlibPtr<WebKitUserScript, webkit_user_script_unref>;

// Scheme, host and port of the content origin, and nothing else: a page of
// any other address is remote, whatever it claims.
bool is_content_origin(const char* uri)
{
    static const OriginMatch content(kContentOrigin);
    return content.matches(uri);
}

// Shared by the signal handlers of one web view; holds the view weakly, so it
// never keeps a closed window's view alive.
struct BridgeState {
    BridgeState(WebKitWebView* view, Dispatcher& d, std::string label)
        : dispatcher(d)
        , window_label(std::move(label))
    {
        g_weak_ref_init(&web_view, view);
    }
    ~BridgeState() { g_weak_ref_clear(&web_view); }
    BridgeState(const BridgeState&) = delete;
    BridgeState& operator=(const BridgeState&) = delete;

    Dispatcher& dispatcher;
    const std::string window_label;
    GWeakRef web_view;
    // The address of the page now shown, from the moment it was committed,
    // and a count of committed pages that tells a reloaded page from its
    // predecessor.
    std::string committed_uri;
    bool committed_ours = false;
    unsigned long long page = 0;
    // The direct line to the page now committed, when it is one of ours.
    std::unique_ptr<PageChannel> channel;
};

using StateRef = std::shared_ptr<BridgeState>;

void release_state(gpointer data, GClosure*)
{
    delete static_cast<StateRef*>(data);
}

// The page's reply channel for one call, with the script context that makes
// the answer's value.
struct PendingReply {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

// "[1, result]" or "[0, error]": the page script unwraps it, so both arrive
// as bare values.
std::string answer_text(const Answer& answer)
{
    return Json::array({ answer.ok ? 1 : 0, answer.value }).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_answer(const PendingReply& pending, const Answer& answer)
{
    const std::string text = answer_text(answer);
    const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

// Carries one call text of the page now shown to the dispatcher;
// `answer_page` receives its answer unless the page has gone by then.
void dispatch_call(
    const StateRef& state, WebKitWebView* view, std::string_view text, std::function<void(const Answer&)> answer_page)
{
    const char* shown = webkit_web_view_get_uri(view);
    CallSource source;
    // Both the address being shown (which changes as soon as a navigation
    // starts) and the committed one must be the content origin, so a message
    // that races a navigation is never taken for a local page's.
    source.local = is_content_origin(shown) && state->committed_ours;
    source.page_url = shown ? shown : "";
    source.window_label = state->window_label;
    source.webview_label = state->window_label;

    std::weak_ptr<BridgeState> weak = state;
    unsigned long long page = state->page;
    auto sink = [answer_page = std::move(answer_page), weak, page](const Answer& answer) {
        // A call whose page has gone (closed or reloaded) has run to its end;
        // nobody waits for its answer any more.
        auto alive = weak.lock();
        if (!alive || alive->page != page)
            return;
        answer_page(answer);
    };
    // Only pages of the content origin were given the key; every other page
    // has the keyless bridge, and its calls are answered as remote ones.
    if (source.local)
        state->dispatcher.dispatch_message(text, std::move(source), std::move(sink));
    else
        state->dispatcher.dispatch_remote_message(text, std::move(source), std::move(sink));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    const StateRef& state = *static_cast<StateRef*>(data);
    const auto view = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&state->web_view)));
    // Only the bridge's own text messages can carry the launch key.
    if (!view || !jsc_value_is_string(value))
        return TRUE;
    const auto text = GCharPtr::adopt(jsc_value_to_string(value));
    auto pending = std::make_shared<PendingReply>(PendingReply {
        ReplyPtr::retain(reply),
        GObjectPtr<JSCContext>::retain(jsc_value_get_context(value)),
    });
    dispatch_call(
        state, view.get(), text ? text.get() : "", [pending](const Answer& answer) { send_answer(*pending, answer); });
    return TRUE;
}

// Opens the direct line to a page of ours just committed. A call on it is
// dispatched as the page's script messages are; its answer goes back on the
// same line, which the next commit has ended if the page has gone.
void open_page_channel(const StateRef& state, WebKitWebView* view)
{
    std::weak_ptr<BridgeState> weak = state;
    state->channel = PageChannel::open(view, [weak](std::uint32_t number, std::string text) {
        auto alive = weak.lock();
        if (!alive)
            return;
        const auto shown
            = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&alive->web_view)));
        if (!shown)
            return;
        PageChannel* channel = alive->channel.get();
        dispatch_call(alive, shown.get(), text, [weak, channel, number](const Answer& answer) {
            auto still = weak.lock();
            if (still && still->channel.get() == channel)
                channel->answer(number, answer_text(answer));
        });
    });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const StateRef& state = *static_cast<StateRef*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    state->committed_uri = uri ? uri : "";
    state->committed_ours = is_content_origin(uri);
    ++state->page;
    // The last page's line ends with it; only a page of ours gets a new one.
    state->channel.reset();
    if (state->committed_ours)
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
    g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
        G_CALLBACK(on_message), new StateRef(state), release_state, GConnectFlags(0));
    g_signal_connect_data(
        web_view, "load-changed", G_CALLBACK(on_load_changed), new StateRef(state), release_state, GConnectFlags(0));
}

} // namespace varnholt::platform
