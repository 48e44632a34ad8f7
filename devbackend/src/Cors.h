#pragma once

#include <httplib.h>

#include <string_view>

namespace varnholt::devbackend {

// The console calls from its own local origin (one per platform); only those
// origins get a CORS grant. No credentials mode: the token travels in a header.
bool is_console_origin(std::string_view origin);

// Answers every OPTIONS request; a grant only for a console origin.
void answer_preflight(const httplib::Request& req, httplib::Response& res);

// Adds the grant to an actual response when the request came from the console.
void grant_console_origin(const httplib::Request& req, httplib::Response& res);

} // namespace varnholt::devbackend
