#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

TEST(BadInputTest, EachGetsAJsonErrorWithAFittingStatusAndTheServerCarriesOn)
{
    RunningBackend backend;
    auto client = backend.client();
    const std::string token = backend.sign_in();
    const auto auth = bearer(token);

    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
    };
    const Case cases[] = {
        { "POST", "/api/auth/login", "{\"email\": \"admin@example.com\", ", 400 },
        { "POST", "/api/auth/login", "[\"admin@example.com\", \"rotate-it\"]", 400 },
        { "POST", "/api/auth/login", "{\"email\": 7, \"password\": \"rotate-it\"}", 400 },
        { "POST", "/api/auth/login", "{\"email\": \"admin@example.com\"}", 400 },
        { "POST", "/api/auth/login", "{\"email\": \"admin@example.com\", \"password\": null}", 400 },
        { "POST", "/api/auth/login", "{\"email\": \"\xff\xfe\", \"password\": \"x\"}", 400 },
        { "POST", "/api/auth/login", "", 400 },
        { "POST", "/api/sync/manual", "\"google\"", 400 },
        { "POST", "/api/sync/manual", "{\"provider\": 3}", 400 },
        { "POST", "/api/sync/manual", "{\"provider\": null}", 400 },
        { "POST", "/api/sync/manual", "{\"provider\": \"dropbox\"}", 404 },
        { "POST", "/api/connections/monday/test", "{oops}", 400 },
        { "POST", "/api/connections/dropbox/test", "{}", 404 },
        { "POST", "/api/connections/%2e%2e/test", "{}", 404 },
        { "POST", "/api/connections/dropbox/oauth/start", "{}", 404 },
        { "POST", "/api/sync/manual", std::string(70 * 1024, ' '), 413 },
        { "POST", "/api/webhooks/google/northwind", std::string(70 * 1024, 'x'), 413 },
        { "GET", "/api/sync/manual", "", 404 },
        { "GET", "/api/unknown", "", 404 },
        { "POST", "/api/me", "{}", 404 },
        { "GET", "/", "", 404 },
    };
    for (const auto& c : cases) {
        auto answer = std::string(c.method) == "GET" ? client.Get(c.path, auth)
                                                     : client.Post(c.path, auth, c.body, "application/json");
        ASSERT_TRUE(answer) << c.method << ' ' << c.path << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, c.status) << c.method << ' ' << c.path << ' ' << c.body.substr(0, 40);
        EXPECT_TRUE(json_of(answer)["error"].is_string()) << c.method << ' ' << c.path;
    }

    // Nothing was queued by a refused sync, and the server still answers.
    const Json status = json_of(client.Get("/api/sync/status", auth));
    EXPECT_EQ(status["summary"]["queued"], 0);
}

} // namespace
} // namespace varnholt::devbackend::testing
