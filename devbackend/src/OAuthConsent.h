#pragma once

#include "devbackend/src/Store.h"

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace varnholt::devbackend {

// Stands in for a platform's OAuth consent screen. A start hands out a
// single-use state; the operator opens the page in a browser (no bearer token
// there, the state is the credential) and approving connects the platform.
class OAuthConsent {
public:
    static constexpr std::chrono::minutes kStateLifetime { 10 };

    explicit OAuthConsent(Store& store)
        : m_store(store)
    {
    }

    // The consent page's URL for one platform of an organisation.
    std::string start(const Org& org, std::string_view provider, std::string_view self_origin);

    void add_routes(httplib::Server& server);

private:
    void show_page(const httplib::Request& req, httplib::Response& res);
    void approve(const httplib::Request& req, httplib::Response& res);

    Store& m_store;
};

} // namespace varnholt::devbackend
