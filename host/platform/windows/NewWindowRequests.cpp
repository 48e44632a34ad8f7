/*
 * Keeps the web view from opening windows of its own and hands each wanted address to the
 * dispatcher as an opener call. The constructor registers the handler, and `handle` runs for each
 * request until the destructor removes it. Without a dispatcher, requests are still refused but go
 * nowhere.
 */
#include "host/platform/windows/NewWindowRequests.h"

#include "host/content/ContentOrigin.h"
#include "host/dispatch/Dispatcher.h"
#include "host/platform/WindowShell.h"
#include "host/platform/windows/CoTaskText.h"
#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/Text.h"

namespace varnholt::platform {

NewWindowRequests::NewWindowRequests(ICoreWebView2* web_view, Dispatcher* dispatcher, std::string window_label)
    : m_web_view(web_view)
    , m_dispatcher(dispatcher)
    , m_window_label(std::move(window_label))
{
    const auto handler
        = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) { return handle(request); });
    const HRESULT result = m_web_view->add_NewWindowRequested(handler.Get(), &m_token);
    if (FAILED(result))
        throw WindowCreationError("new windows cannot be kept closed: " + hresult_text(result));
}

NewWindowRequests::~NewWindowRequests()
{
    // The handler holds a bare `this`, so it must not stay registered after the object is gone.
    m_web_view->remove_NewWindowRequested(m_token);
}

HRESULT NewWindowRequests::handle(ICoreWebView2NewWindowRequestedEventArgs* request) const
{
    // First, whatever follows: the runtime opens nothing of its own.
    const HRESULT handled = request->put_Handled(TRUE);
    CoTaskText target;
    CoTaskText page;
    // If marking the request failed, nothing is dispatched, so the address cannot open twice. If
    // either address cannot be read, the request stays refused and is dropped.
    if (FAILED(handled) || !m_dispatcher || FAILED(request->get_Uri(target.out()))
        || FAILED(m_web_view->get_Source(page.out())))
        return handled;

    CallSource source;
    source.page_url = narrow(page.view());
    // The runtime's address of the page, not anything the page says.
    source.local = is_content_origin(source.page_url);
    source.window_label = m_window_label;
    source.webview_label = m_window_label;
    Call call;
    call.command = "plugin:opener|open_url";
    call.args = Json { { "url", narrow(target.view()) } };
    // The host makes this call itself, so it takes the launch key from the dispatcher, not from
    // the page.
    call.key = m_dispatcher->launch_key().text();
    call.source = std::move(source);
    // As for an intercepted link, the outcome is not reported.
    m_dispatcher->dispatch(std::move(call), [](const Answer&) {});
    return S_OK;
}

} // namespace varnholt::platform
