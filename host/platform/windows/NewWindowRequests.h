#pragma once

#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

#include <string>

namespace varnholt {
class Dispatcher;
}

namespace varnholt::platform {

// Takes every request of the page for a new window (window.open, a middle
// click, a form's or link's target, the context menu), so that the runtime
// never opens a window of its own: one would have none of the program's
// filters, and a page in it could reach the main window through
// `window.opener`. The address goes to the `opener` module as the link
// interceptor sends it, from the page that asked: the grant and the URL scope
// decide whether the system's browser shows it; nothing else happens.
class NewWindowRequests {
public:
    // Throws WindowCreationError. `dispatcher`, when given, must outlive this.
    NewWindowRequests(ICoreWebView2* web_view, Dispatcher* dispatcher, std::string window_label);
    ~NewWindowRequests();
    NewWindowRequests(const NewWindowRequests&) = delete;
    NewWindowRequests& operator=(const NewWindowRequests&) = delete;

private:
    HRESULT handle(ICoreWebView2NewWindowRequestedEventArgs* request) const;

    Microsoft::WRL::ComPtr<ICoreWebView2> m_web_view;
    Dispatcher* m_dispatcher;
    std::string m_window_label;
    EventRegistrationToken m_token {};
};

} // namespace varnholt::platform
