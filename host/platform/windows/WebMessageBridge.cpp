#include "host/platform/windows/WebMessageBridge.h"

#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "host/dispatch/PageCalls.h"
#include "host/platform/BridgeScript.h"
#include "host/platform/WindowShell.h"
#include "host/platform/windows/CoTaskText.h"
#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/Text.h"

#include <charconv>
#include <optional>

namespace varnholt::platform {

using Microsoft::WRL::ComPtr;

struct WebMessageBridge::State {
    PageCalls calls;
    // Held weakly: the web view owns this state's handlers, not the reverse.
    ICoreWebView2* web_view = nullptr;
};

std::optional<PostedCall> read_posted_call(std::string_view text)
{
    const auto colon = text.find(':');
    PostedCall call;
    // Decimal digits alone, from_chars takes neither a sign nor a space.
    if (colon == std::string_view::npos || colon == 0 || colon > 15
        || std::from_chars(text.data(), text.data() + colon, call.id).ptr != text.data() + colon)
        return std::nullopt;
    call.message = text.substr(colon + 1);
    return call;
}

WebMessageBridge::WebMessageBridge(
    ICoreWebView2* web_view, Dispatcher& dispatcher, std::string window_label, std::function<void(HRESULT)> placed)
    : m_web_view(web_view)
    , m_state(std::make_shared<State>(State { PageCalls(dispatcher, std::move(window_label)), web_view }))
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
                // The runtime, not the page, says where the message came from.
                const std::string page = narrow(source.view());
                // Answered only while the page that posted it is still there.
                state->calls.call(
                    call->message, { page, page }, call->id, [web_view = state->web_view](const std::string& answer) {
                        web_view->PostWebMessageAsJson(widen(answer).c_str());
                    });
                return S_OK;
            });
    // Counts the pages that began to load, so an answer whose page has gone
    // is dropped instead of reaching a new page whose own calls reuse its id.
    const auto on_loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler, [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (const auto state = weak.lock())
                state->calls.page_changed();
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
