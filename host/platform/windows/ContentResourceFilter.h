#pragma once

#include "host/platform/WindowShell.h"
#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

namespace varnholt::platform {

// Serves the content origin inside the web view: every request for it is
// answered from the content handler, so none reaches the network.
class ContentResourceFilter {
public:
    // Registers with `web_view`; throws WindowCreationError. `handler` must
    // outlive the filter.
    ContentResourceFilter(
        ICoreWebView2* web_view, ICoreWebView2Environment* environment, const ContentHandler& handler);
    ~ContentResourceFilter();
    ContentResourceFilter(const ContentResourceFilter&) = delete;
    ContentResourceFilter& operator=(const ContentResourceFilter&) = delete;

private:
    HRESULT answer(ICoreWebView2WebResourceRequestedEventArgs* request) const;

    Microsoft::WRL::ComPtr<ICoreWebView2> m_web_view;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    const ContentHandler& m_handler;
    EventRegistrationToken m_token {};
};

} // namespace varnholt::platform
