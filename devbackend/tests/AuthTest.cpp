#include "devbackend/src/DemoSeed.h"
#include "devbackend/src/Messages.h"
#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

class AuthTest : public ::testing::Test {
protected:
    RunningBackend backend;
    httplib::Client client = backend.client();
};

httplib::Result login(httplib::Client& client, const Json& body)
{
    return client.Post("/api/auth/login", body.dump(), "application/json");
}

TEST_F(AuthTest, SignInIssuesATokenThatIdentifiesTheOperatorAndOrganisation)
{
    // The e-mail is matched without regard to case, as people type it.
    for (std::string email : { std::string(kDemoEmail), std::string("Admin@Example.COM") }) {
        auto answer = login(client, { { "email", email }, { "password", kDemoPassword } });
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const Json body = json_of(answer);
        ASSERT_TRUE(body["token"].is_string());
        EXPECT_EQ(body["user"]["email"], kDemoEmail);

        const Json me = json_of(client.Get("/api/me", bearer(body["token"])));
        EXPECT_EQ(me["user"]["email"], kDemoEmail);
        EXPECT_EQ(me["org"]["name"], kDemoOrgName);
        EXPECT_EQ(me["org"]["slug"], kDemoOrgSlug);
    }
}

TEST_F(AuthTest, SignInRefusesWrongCredentialsWithOneMessage)
{
    const Json attempts[] = {
        { { "email", kDemoEmail }, { "password", "rotate-it " } },
        { { "email", kDemoEmail }, { "password", "" } },
        { { "email", "nobody@example.com" }, { "password", kDemoPassword } },
        { { "email", "" }, { "password", "" } },
    };
    for (const Json& attempt : attempts) {
        auto answer = login(client, attempt);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401) << attempt;
        EXPECT_EQ(json_of(answer)["error"], messages::kInvalidCredentials) << attempt;
    }
}

TEST_F(AuthTest, EveryTokenNeedingCallRefusesMissingAndUnknownTokens)
{
    struct Call {
        const char* method;
        const char* path;
    };
    const Call calls[] = {
        { "GET", "/api/me" },
        { "GET", "/api/sync/status" },
        { "GET", "/api/connections" },
        { "GET", "/api/sync/errors" },
        { "POST", "/api/sync/manual" },
        { "POST", "/api/connections/monday/test" },
        { "POST", "/api/connections/monday/oauth/start" },
    };
    const std::pair<httplib::Headers, std::string_view> refusals[] = {
        { {}, messages::kMissingToken },
        { { { "Authorization", "Bearer " } }, messages::kMissingToken },
        { { { "Authorization", "Basic YWRtaW46cm90YXRlLWl0" } }, messages::kMissingToken },
        { bearer("not-a-token-this-backend-issued"), messages::kUnknownToken },
    };
    for (const auto& call : calls) {
        for (const auto& [headers, message] : refusals) {
            auto answer = std::string(call.method) == "GET" ? client.Get(call.path, headers)
                                                            : client.Post(call.path, headers, "{}", "application/json");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401) << call.method << ' ' << call.path;
            EXPECT_EQ(json_of(answer)["error"], message) << call.method << ' ' << call.path;
        }
    }
    // No sync was queued by a refused call.
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM jobs WHERE status = 'queued'"), 0);
}

TEST_F(AuthTest, AnExpiredTokenIsRefusedAndForgotten)
{
    const std::string token = backend.sign_in();
    ASSERT_EQ(client.Get("/api/me", bearer(token))->status, 200);

    run_sql(backend.database(), "UPDATE tokens SET expires_at = strftime('%s', 'now') - 1");
    auto answer = client.Get("/api/sync/status", bearer(token));
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(json_of(answer)["error"], messages::kExpiredToken);
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM tokens"), 0);
}

TEST_F(AuthTest, TheDatabaseHoldsNeitherTokensNorPasswordsInTheClear)
{
    const std::string token = backend.sign_in();
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM tokens WHERE token_hash = '" + token + "'"), 0);
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM tokens"), 1);
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM users WHERE password_hash LIKE '$argon2id$%'"), 1);
}

} // namespace
} // namespace varnholt::devbackend::testing
