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

TEST(BadInputTest, OnlyItsOwnHostNamesAndJsonBodiesAreServed)
{
    RunningBackend backend;
    auto client = backend.client();
    const std::string port = std::to_string(backend.port());
    const std::string login = R"({"email": "admin@example.com", "password": "rotate-it"})";

    struct Case {
        std::string host;
        const char* type;
        int status;
    };
    const Case cases[] = {
        { "127.0.0.1:" + port, "application/json", 200 },
        { "localhost:" + port, "application/json; charset=utf-8", 200 },
        { "LocalHost:" + port, "Application/JSON", 200 },
        // A rebound name, another port, or none.
        { "attacker.example:" + port, "application/json", 421 },
        { "127.0.0.1.attacker.example:" + port, "application/json", 421 },
        { "127.0.0.1:" + std::to_string(backend.port() + 1), "application/json", 421 },
        { "127.0.0.1", "application/json", 421 },
        { "localhost", "application/json", 421 },
        { "", "application/json", 421 },
        // Bodies a page elsewhere can send without asking first.
        { "127.0.0.1:" + port, "text/plain", 415 },
        { "127.0.0.1:" + port, "application/x-www-form-urlencoded", 415 },
        { "127.0.0.1:" + port, "multipart/form-data; boundary=x", 415 },
        { "127.0.0.1:" + port, "application/jsonp", 415 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.type);
        auto answer = client.Post("/api/auth/login", { { "Host", c.host } }, login, c.type);
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, c.status);
        if (c.status != 200) {
            EXPECT_TRUE(json_of(answer)["error"].is_string());
        }
    }
    // A request of a page elsewhere is refused even when it needs no body.
    auto status = client.Get("/api/sync/status", { { "Host", "rebound.example:" + port } });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 421);
}

} // namespace
} // namespace varnholt::devbackend::testing
