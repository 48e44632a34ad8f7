#include "host/platform/windows/ContentResourceFilter.h"

#include "host/content/ContentOrigin.h"
#include "host/platform/windows/CoTaskText.h"
#include "host/platform/windows/ComAdopt.h"
#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/Text.h"

#include <shlwapi.h>

#include <string>

namespace varnholt::platform {

using Microsoft::WRL::ComPtr;

namespace {

// Headers as the web view takes them: "Name: value" lines joined by CRLF.
std::wstring header_lines(const ContentResponse& response)
{
    std::wstring lines;
    for (const auto& [name, value] : response.headers) {
        if (!lines.empty())
            lines += L"\r\n";
        lines += widen(name) + L": " + widen(value);
    }
    return lines;
}

// What a request gets when its content cannot be handed over.
constexpr int kUnavailable = 503;
constexpr wchar_t kUnavailableReason[] = L"Service Unavailable";

} // namespace

ContentResourceFilter::ContentResourceFilter(
    ICoreWebView2_22* web_view, ICoreWebView2Environment* environment, const ContentHandler& handler)
    : m_web_view(web_view)
    , m_environment(environment)
    , m_handler(handler)
{
    const std::wstring filter = widen(std::string(kContentOrigin) + "/*");
    HRESULT result
        = m_environment->CreateWebResourceResponse(nullptr, kUnavailable, kUnavailableReason, L"", &m_unavailable);
    // Every source: the older call covers the main frame and frames of its
    // own origin only, and a frame of another page, or a worker, would fetch
    // the content origin from the network.
    if (SUCCEEDED(result))
        result = m_web_view->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    if (SUCCEEDED(result)) {
        const auto handler_object = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) { return answer(request); });
        result = m_web_view->add_WebResourceRequested(handler_object.Get(), &m_token);
    }
    if (FAILED(result))
        throw WindowCreationError("the content origin cannot be served: " + hresult_text(result));
}

ContentResourceFilter::~ContentResourceFilter()
{
    m_web_view->remove_WebResourceRequested(m_token);
}

HRESULT ContentResourceFilter::answer(ICoreWebView2WebResourceRequestedEventArgs* request) const
{
    // Only the content origin's requests come here (the filter names it):
    // whatever fails below, the request is answered, never left to the
    // network, where loopback port 80 would answer it.
    ComPtr<ICoreWebView2WebResourceRequest> details;
    CoTaskText uri;
    ComPtr<ICoreWebView2WebResourceResponse> reply;
    if (SUCCEEDED(request->get_Request(&details)) && SUCCEEDED(details->get_Uri(uri.out())))
        reply = response_for(narrow(uri.view()));
    if (!reply)
        m_environment->CreateWebResourceResponse(nullptr, kUnavailable, kUnavailableReason, L"", &reply);
    return request->put_Response(reply ? reply.Get() : m_unavailable.Get());
}

ComPtr<ICoreWebView2WebResourceResponse> ContentResourceFilter::response_for(const std::string& address) const
{
    if (!is_content_origin(address))
        return nullptr;
    ContentResponse response;
    std::wstring reason = L"OK";
    try {
        response = m_handler(address);
    } catch (const std::exception& failure) {
        // Only a broken build gets here (a table without its entry page).
        response = {};
        response.status = 500;
        reason = widen(failure.what());
    }
    const ComPtr<IStream> body
        = adopt(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> reply;
    if (!body
        || FAILED(m_environment->CreateWebResourceResponse(
            body.Get(), response.status, reason.c_str(), header_lines(response).c_str(), &reply)))
        return nullptr;
    return reply;
}

} // namespace varnholt::platform
