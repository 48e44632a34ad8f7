#pragma once

#include "host/platform/WindowShell.h"
#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

#include <string>

namespace varnholt::platform {

// Serves the content origin inside the web view: every request for it is
// answered, from the content handler or with an error response, so none
// reaches the network (the runtime sends an unanswered one there).
class ContentResourceFilter {
public:
    // Registers with `web_view`, for every source of requests; throws
    // WindowCreationError. `handler` must outlive the filter.
    ContentResourceFilter(
        ICoreWebView2_22* web_view, ICoreWebView2Environment* environment, const ContentHandler& handler);
    ~ContentResourceFilter();
    ContentResourceFilter(const ContentResourceFilter&) = delete;
    ContentResourceFilter& operator=(const ContentResourceFilter&) = delete;

private:
    HRESULT answer(ICoreWebView2WebResourceRequestedEventArgs* request) const;
    Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> response_for(const std::string& address) const;

    Microsoft::WRL::ComPtr<ICoreWebView2_22> m_web_view;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    // Made while making responses still works: the answer of last resort
    // when the runtime cannot make another.
    Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> m_unavailable;
    const ContentHandler& m_handler;
    EventRegistrationToken m_token {};
};

} // namespace varnholt::platform
