#pragma once

// Small helpers shared by the route files: JSON answers and request bodies.

#include "devbackend/src/Records.h"

#include <httplib.h>

#include <optional>
#include <string_view>

namespace varnholt::devbackend {

void reply_json(httplib::Response& res, int status, const Json& body);
void reply_error(httplib::Response& res, int status, std::string_view message);

// The request body as a JSON object (an empty body counts as {}). On bad
// input it answers 400 itself and returns nothing.
std::optional<Json> read_object(const httplib::Request& req, httplib::Response& res);

} // namespace varnholt::devbackend
