#include "devbackend/src/Cors.h"

#include <array>
#include <string>

namespace varnholt::devbackend {

namespace {

constexpr std::array<std::string_view, 2> kConsoleOrigins {
    "varnholt://localhost", // Linux: the custom scheme of the content view
    "http://varnholt.localhost" // Windows: the intercepted http origin
};

} // namespace

bool is_console_origin(std::string_view origin)
{
    for (auto allowed : kConsoleOrigins)
        if (origin == allowed)
            return true;
    return false;
}

void grant_console_origin(const httplib::Request& req, httplib::Response& res)
{
    // Answers differ by origin, so caches must keep them apart.
    res.set_header("Vary", "Origin");
    const std::string origin = req.get_header_value("Origin");
    if (is_console_origin(origin))
        res.set_header("Access-Control-Allow-Origin", origin);
}

void answer_preflight(const httplib::Request& req, httplib::Response& res)
{
    res.status = 204;
    if (!is_console_origin(req.get_header_value("Origin")))
        return;
    res.set_header("Access-Control-Allow-Methods", "GET, POST");
    res.set_header("Access-Control-Allow-Headers", "content-type, authorization");
    res.set_header("Access-Control-Max-Age", "600");
}

} // namespace varnholt::devbackend
