#pragma once

#include "devbackend/src/Auth.h"
#include "devbackend/src/OAuthConsent.h"
#include "devbackend/src/Store.h"

#include <httplib.h>

#include <string>

namespace varnholt::devbackend {

struct ApiContext {
    Store& store;
    Auth& auth;
    OAuthConsent& consent;
    std::string self_origin; // "http://127.0.0.1:<port>", known once bound
    int recent_jobs = 20; // how many the status lists
};

// The JSON API the console calls, plus webhook ingress.
void add_api_routes(httplib::Server& server, ApiContext& ctx);

} // namespace varnholt::devbackend
