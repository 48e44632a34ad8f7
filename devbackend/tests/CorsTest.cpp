#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

class CorsTest : public ::testing::Test {
protected:
    RunningBackend backend;
    httplib::Client client = backend.client();

    httplib::Result preflight(const std::string& origin, const std::string& method)
    {
        return client.Options("/api/sync/status",
            { { "Origin", origin }, { "Access-Control-Request-Method", method },
                { "Access-Control-Request-Headers", "authorization,content-type" } });
    }
};

const char* const kConsoleOrigins[] = { "varnholt://localhost", "http://varnholt.localhost" };
const char* const kForeignOrigins[] = { "https://evil.example", "null", "varnholt://localhost.evil",
    "http://varnholt.localhost:8080", "VARNHOLT://LOCALHOST" };

TEST_F(CorsTest, PreflightGrantsTheConsoleOriginsItsMethodsAndHeaders)
{
    for (const char* origin : kConsoleOrigins) {
        for (const char* method : { "GET", "POST" }) {
            auto answer = preflight(origin, method);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status / 100, 2);
            EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), origin);
            const std::string methods = answer->get_header_value("Access-Control-Allow-Methods");
            EXPECT_NE(methods.find("GET"), std::string::npos);
            EXPECT_NE(methods.find("POST"), std::string::npos);
            const std::string headers = answer->get_header_value("Access-Control-Allow-Headers");
            EXPECT_NE(headers.find("content-type"), std::string::npos);
            EXPECT_NE(headers.find("authorization"), std::string::npos);
        }
    }
}

TEST_F(CorsTest, OtherOriginsGetNoGrant)
{
    for (const char* origin : kForeignOrigins) {
        auto answer = preflight(origin, "GET");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin")) << origin;
        EXPECT_FALSE(answer->has_header("Access-Control-Allow-Methods")) << origin;

        auto actual = client.Get("/api/sync/status", { { "Origin", origin } });
        EXPECT_FALSE(actual->has_header("Access-Control-Allow-Origin")) << origin;
    }
}

TEST_F(CorsTest, ActualAnswersCarryTheGrantSuccessOrError)
{
    const std::string token = backend.sign_in();
    for (const char* origin : kConsoleOrigins) {
        const httplib::Headers headers { { "Origin", origin }, { "Authorization", "Bearer " + token } };
        auto ok = client.Get("/api/sync/status", headers);
        auto refused = client.Get("/api/sync/status", { { "Origin", origin } });
        auto missing = client.Get("/api/no-such-thing", headers);
        for (const auto* answer : { &ok, &refused, &missing }) {
            ASSERT_TRUE(*answer);
            EXPECT_EQ((*answer)->get_header_value("Access-Control-Allow-Origin"), origin)
                << "status " << (*answer)->status;
        }
        EXPECT_EQ(ok->status, 200);
        EXPECT_EQ(refused->status, 401);
        EXPECT_EQ(missing->status, 404);
    }
}

} // namespace
} // namespace varnholt::devbackend::testing
