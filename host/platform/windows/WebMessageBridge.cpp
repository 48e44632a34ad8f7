#include "host/platform/windows/WebMessageBridge.h"

#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "host/platform/BridgeScript.h"
#include "host/platform/WindowShell.h"
#include "host/platform/windows/CoTaskText.h"
#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/Text.h"

#include <optional>

namespace varnholt::platform {

using Microsoft::WRL::ComPtr;

struct WebMessageBridge::State {
    Dispatcher& dispatcher;
    std::string window_label;
    // Counts the pages that began to load, so an answer whose page has gone
    // (reloaded or navigated away) is dropped instead of reaching a new page
    // whose own calls reuse the same ids.
    unsigned long long page = 0;
    // Held weakly: the web view owns this state's handlers, not the reverse.
    ICoreWebView2* web_view = nullptr;
};

std::optional<PostedCall> read_posted_call(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 15)
        return std::nullopt;
    PostedCall call;
    for (std::size_t i = 0; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        call.id = call.id * 10 + static_cast<unsigned>(text[i] - '0');
    }
    call.message = text.substr(colon + 1);
    return call;
}

bool is_content_page(std::string_view address)
{
    // The web view gives addresses in their normal form (lower-case scheme
    // and host, no default port), so the origin followed by "/" is exact:
    // another port, a user part or a longer host all differ before that "/".
    const std::string prefix = std::string(kContentOrigin) + "/";
    return address.starts_with(prefix);
}

WebMessageBridge::WebMessageBridge(
    ICoreWebView2* web_view, Dispatcher& dispatcher, std::string window_label, std::function<void(HRESULT)> placed)
    : m_web_view(web_view)
    , m_state(std::make_shared<State>(State { dispatcher, std::move(window_label), 0, web_view }))
{
    std::weak_ptr<State> weak = m_state;

    const auto on_message
        = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(IID_ICoreWebView2WebMessageReceivedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) -> HRESULT {
                const auto state = weak.lock();
                if (!state)
                    return S_OK;
                CoTaskText source;
                CoTaskText text;
                // Only the bridge's own text messages can carry the launch key.
                if (FAILED(message->get_Source(source.out())) || FAILED(message->TryGetWebMessageAsString(text.out())))
                    return S_OK;
                const std::string utf8 = narrow(text.view());
                const auto call = read_posted_call(utf8);
                if (!call)
                    return S_OK;

                CallSource origin;
                origin.page_url = narrow(source.view());
                // The runtime, not the page, says where the message came from.
                origin.local = is_content_page(origin.page_url);
                origin.window_label = state->window_label;
                origin.webview_label = state->window_label;

                const unsigned long long id = call->id;
                const unsigned long long page = state->page;
                std::weak_ptr<State> still = state;
                auto sink = [still, id, page](const Answer& answer) {
                    const auto alive = still.lock();
                    if (!alive || alive->page != page)
                        return;
                    const std::string json = Json::array({ id, answer.ok ? 1 : 0, answer.value })
                                                 .dump(-1, ' ', false, Json::error_handler_t::replace);
                    alive->web_view->PostWebMessageAsJson(widen(json).c_str());
                };
                // Other pages were never given the key: whatever they send is
                // answered as a remote page's call.
                if (origin.local)
                    state->dispatcher.dispatch_message(call->message, std::move(origin), std::move(sink));
                else
                    state->dispatcher.dispatch_remote_message(call->message, std::move(origin), std::move(sink));
                return S_OK;
            });
    const auto on_loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler, [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (const auto state = weak.lock())
                ++state->page;
            return S_OK;
        });
    const auto on_placed = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [weak, placed = std::move(placed)](HRESULT result, LPCWSTR) {
            if (weak.lock())
                placed(result);
            return S_OK;
        });

    HRESULT result = m_web_view->add_WebMessageReceived(on_message.Get(), &m_message_token);
    if (SUCCEEDED(result))
        result = m_web_view->add_ContentLoading(on_loading.Get(), &m_loading_token);
    if (SUCCEEDED(result))
        result = m_web_view->AddScriptToExecuteOnDocumentCreated(
            widen(origin_gated_bridge_script(dispatcher.launch_key(), kContentOrigin)).c_str(), on_placed.Get());
    if (FAILED(result))
        throw WindowCreationError("the command bridge cannot be placed: " + hresult_text(result));
}

WebMessageBridge::~WebMessageBridge()
{
    m_web_view->remove_WebMessageReceived(m_message_token);
    m_web_view->remove_ContentLoading(m_loading_token);
}

} // namespace varnholt::platform
