#include "devbackend/src/Messages.h"
#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

using namespace std::chrono_literals;

class FaultsTest : public ::testing::Test {
protected:
    RunningBackend backend { BackendSetup { .faults = true } };
    httplib::Client client = backend.client();
    std::string token = backend.sign_in();

    httplib::Result add_rule(const Json& rule) { return client.Post("/__faults", rule.dump(), "application/json"); }
    httplib::Result status() { return client.Get("/api/sync/status", bearer(token)); }
};

TEST_F(FaultsTest, AStatusRuleAnswersItsBodyForItsTimesThenLetsRequestsThrough)
{
    ASSERT_EQ(add_rule({ { "path", "/api/sync/status" }, { "status", 503 },
                           { "body", { { "error", "Down for maintenance" } } }, { "times", 2 } })
                  ->status,
        201);
    for (int i = 0; i < 2; ++i) {
        auto answer = status();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_EQ(json_of(answer)["error"], "Down for maintenance");
    }
    EXPECT_EQ(status()->status, 200);
}

TEST_F(FaultsTest, StringBodiesGoOutAsTheyAreAndEmptyStaysEmpty)
{
    const std::pair<int, std::string> cases[] = {
        { 502, "<html><body>Bad gateway</body></html>" },
        { 500, "" },
        { 200, "" }, // a success without a body
        { 200, "{not json" },
    };
    for (const auto& [code, body] : cases) {
        ASSERT_EQ(add_rule({ { "path", "/api/connections" }, { "method", "get" }, { "status", code }, { "body", body },
                               { "times", 1 } })
                      ->status,
            201);
        auto answer = client.Get("/api/connections", { { "Origin", "varnholt://localhost" } });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, code);
        EXPECT_EQ(answer->body, body);
        // The console must be able to read a faulted answer too.
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "varnholt://localhost");
    }
}

TEST_F(FaultsTest, APaddedBodyGrowsToItsSizeAndStaysValidJson)
{
    constexpr std::size_t size = 10 * 1024 * 1024;
    ASSERT_EQ(add_rule({ { "path", "/api/sync/status" }, { "status", 200 },
                           { "body", { { "summary", Json::object() } } }, { "padTo", size }, { "times", 1 } })
                  ->status,
        201);
    auto answer = status();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.size(), size);
    EXPECT_TRUE(json_of(answer)["summary"].is_object());
    EXPECT_EQ(add_rule({ { "path", "/api/me" }, { "padTo", 10 } })->status, 400);
}

TEST_F(FaultsTest, ADropClosesTheConnectionWithoutAnAnswer)
{
    ASSERT_EQ(add_rule({ { "path", "/api/sync/status" }, { "drop", true }, { "times", 1 } })->status, 201);
    auto dropped = status();
    EXPECT_FALSE(dropped) << "status " << dropped->status;
    EXPECT_EQ(status()->status, 200);
}

TEST_F(FaultsTest, ADelayHoldsTheAnswerAndThenServesItNormally)
{
    ASSERT_EQ(add_rule({ { "path", "/api/sync/status" }, { "delayMs", 300 }, { "times", 1 } })->status, 201);
    const auto begin = std::chrono::steady_clock::now();
    auto answer = status();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(json_of(answer)["summary"].is_object());
}

TEST_F(FaultsTest, RulesSpareOtherMethodsAndPreflightsUntilCleared)
{
    ASSERT_EQ(add_rule({ { "path", "/api/sync/manual" }, { "method", "POST" }, { "status", 500 } })->status, 201);
    ASSERT_EQ(add_rule({ { "path", "/api/sync/status" }, { "status", 500 } })->status, 201);
    auto preflight = client.Options(
        "/api/sync/status", { { "Origin", "varnholt://localhost" }, { "Access-Control-Request-Method", "GET" } });
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(status()->status, 500);
    EXPECT_EQ(status()->status, 500); // no `times`: until cleared
    EXPECT_EQ(json_of(client.Get("/__faults"))["rules"].size(), 2u);

    auto cleared = client.Delete("/__faults");
    ASSERT_EQ(cleared->status, 200);
    EXPECT_EQ(json_of(cleared)["cleared"], 2);
    EXPECT_EQ(status()->status, 200);
    EXPECT_EQ(client.Post("/api/sync/manual", bearer(token), "{}", "application/json")->status, 202);
}

TEST_F(FaultsTest, MalformedRulesAreRefused)
{
    const Json rules[] = {
        { { "status", 500 } },
        { { "path", "api/me" }, { "status", 500 } },
        { { "path", "/api/me" } },
        { { "path", "/api/me" }, { "status", 99 } },
        { { "path", "/api/me" }, { "status", "500" } },
        { { "path", "/api/me" }, { "body", "x" } },
        { { "path", "/api/me" }, { "delayMs", -1 } },
        { { "path", "/api/me" }, { "delayMs", 600000 } },
        { { "path", "/api/me" }, { "drop", "yes" } },
        { { "path", "/api/me" }, { "status", 500 }, { "times", 0 } },
    };
    for (const Json& rule : rules) {
        auto answer = add_rule(rule);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << rule;
        EXPECT_TRUE(json_of(answer)["error"].is_string()) << rule;
    }
    EXPECT_EQ(json_of(client.Get("/__faults"))["rules"].size(), 0u);
}

TEST(FaultsOff, WithoutTheFlagTheControlsDoNotExist)
{
    RunningBackend backend;
    auto client = backend.client();
    const Json rule { { "path", "/api/me" }, { "status", 500 } };
    EXPECT_EQ(client.Post("/__faults", rule.dump(), "application/json")->status, 404);
    EXPECT_EQ(client.Get("/__faults")->status, 404);
    EXPECT_EQ(client.Delete("/__faults")->status, 404);
    EXPECT_EQ(json_of(client.Get("/api/me"))["error"], messages::kMissingToken);
}

} // namespace
} // namespace varnholt::devbackend::testing
