#pragma once

#include <httplib.h>

#include <string>

#include "Auth.h"
#include "OAuthConsent.h"
#include "Store.h"

namespace varnholt::devbackend {

struct ApiContext {
  Store& store;
  Auth& auth;
  OAuthConsent& consent;
  std::string self_origin;  // "http://127.0.0.1:<port>", known once bound
};

// The JSON API the console calls, plus webhook ingress.
void add_api_routes(httplib::Server& server, ApiContext& ctx);

}  // namespace varnholt::devbackend
