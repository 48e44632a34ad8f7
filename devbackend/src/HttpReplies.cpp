/*
 * Writes JSON answers and reads JSON request bodies; when a body is bad the error answer is
 * already written, so the caller only has to return.
 */
#include "devbackend/src/HttpReplies.h"

#include "devbackend/src/Messages.h"

namespace varnholt::devbackend {

void reply_json(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    // Replace rather than keep invalid UTF-8 from stored bytes: dump would throw.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view message)
{
    reply_json(res, status, Json { { "error", message } });
}

std::optional<Json> read_object(const httplib::Request& req, httplib::Response& res)
{
    if (req.body.empty())
        return Json::object();
    Json body;
    try {
        body = Json::parse(req.body);
    } catch (const Json::parse_error& e) {
        reply_error(res, 400, messages::malformed_json(e.what()));
        return std::nullopt;
    }
    // Arrays, strings, numbers and a bare null are valid JSON but are refused here, so callers can
    // look up members straight away.
    if (!body.is_object()) {
        reply_error(res, 400, messages::kBodyNotObject);
        return std::nullopt;
    }
    return body;
}

} // namespace varnholt::devbackend
