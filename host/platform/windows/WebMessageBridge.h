#pragma once

#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {
class Dispatcher;
}

namespace varnholt::platform {

// The command bridge over the web view's messages: places the bridge script
// into every page before the page's own scripts, hands each call that a page
// posts to the dispatcher, and posts the answer back to that page.
class WebMessageBridge {
public:
    // Registers with `web_view`; `placed` runs once the bridge script is in
    // place for every later page (with the failure's result, if it is not).
    // Throws WindowCreationError.
    WebMessageBridge(
        ICoreWebView2* web_view, Dispatcher& dispatcher, std::string window_label, std::function<void(HRESULT)> placed);
    ~WebMessageBridge();
    WebMessageBridge(const WebMessageBridge&) = delete;
    WebMessageBridge& operator=(const WebMessageBridge&) = delete;

private:
    struct State;
    Microsoft::WRL::ComPtr<ICoreWebView2> m_web_view;
    std::shared_ptr<State> m_state;
    EventRegistrationToken m_message_token {};
    EventRegistrationToken m_loading_token {};
};

// The call that a page posted as "<id>:<message>", or nothing for any other
// text. Ids are the page's counter: decimal, at most 15 digits.
struct PostedCall {
    unsigned long long id = 0;
    std::string_view message;
};
std::optional<PostedCall> read_posted_call(std::string_view text);

} // namespace varnholt::platform
