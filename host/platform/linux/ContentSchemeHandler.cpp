/*
 * Answers WebKit's requests for the content scheme from a ContentHandler. Each request runs the
 * handler synchronously in answer(), which turns the result into a stream, a status, a content
 * type and headers, or turns an exception into a load error. WebKit gets the handler's address as
 * plain user data, so nothing here copies or frees it.
 */
#include "host/platform/linux/ContentSchemeHandler.h"

#include "host/content/ContentOrigin.h"
#include "host/platform/linux/GlibPtr.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

namespace varnholt::platform {

namespace {

// The body moves into the GBytes without a copy; GLib frees it with the bytes.
GBytesPtr bytes_from(std::vector<std::uint8_t>&& body)
{
    // The vector goes on the heap because WebKit may read the body after answer() has returned.
    // The free function gets the vector itself, not its buffer, so an empty body is released the
    // same way.
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    return GBytesPtr::adopt(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        owned));
}

void answer(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& handler = *static_cast<const ContentHandler*>(data);
    ContentResponse response;
    try {
        response = handler(webkit_uri_scheme_request_get_uri(request));
    } catch (const std::exception& failure) {
        // Only a broken build gets here (a table without its entry page).
        const auto error = GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.what()));
        // A request has to be finished even on failure, or the page would wait for it without end.
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    // Read before the body is moved out on the next line; afterwards the size would no longer be
    // that of the body.
    const auto length = static_cast<gint64>(response.body.size());
    const GBytesPtr bytes = bytes_from(std::move(response.body));
    const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

    auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

void register_content_scheme(WebKitWebContext* context, const ContentHandler& handler)
{
    const std::string scheme(kContentScheme);
    // The const_cast only fits the handler through a gpointer; answer() casts it back to const.
    // The last nullptr means that WebKit has nothing to free when the context goes.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), answer, const_cast<ContentHandler*>(&handler), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace varnholt::platform
