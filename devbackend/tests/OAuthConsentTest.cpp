#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

class OAuthConsentTest : public ::testing::Test {
protected:
    RunningBackend backend;
    httplib::Client client = backend.client();
    std::string token = backend.sign_in();

    httplib::Result start(const std::string& provider)
    {
        return client.Post("/api/connections/" + provider + "/oauth/start", bearer(token), "{}", "application/json");
    }
    Json connection(const std::string& provider)
    {
        const Json connections = json_of(client.Get("/api/connections", bearer(token)))["connections"];
        for (const Json& c : connections)
            if (c["provider"] == provider)
                return c;
        return nullptr;
    }
};

TEST_F(OAuthConsentTest, ApprovingTheConsentPageConnectsThePlatformOnce)
{
    auto started = start("monday");
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string url = json_of(started)["authorizationUrl"];
    const std::string prefix = backend.origin() + "/oauth/consent?state=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string state = url.substr(prefix.size());
    const std::string page_path = url.substr(backend.origin().size());

    // Opening the page changes nothing yet.
    auto page = client.Get(page_path);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page->body.find("<form method=\"post\""), std::string::npos);
    EXPECT_NE(page->body.find("Approve"), std::string::npos);
    EXPECT_EQ(connection("monday")["status"], "not_configured");

    const httplib::Params form { { "state", state }, { "decision", "approve" } };
    auto approved = client.Post("/oauth/consent", form);
    ASSERT_EQ(approved->status, 200) << approved->body;

    const Json monday = connection("monday");
    EXPECT_EQ(monday["status"], "connected");
    ASSERT_TRUE(monday["externalAccountLabel"].is_string());
    EXPECT_FALSE(monday["externalAccountLabel"].get<std::string>().empty());
    auto test = client.Post("/api/connections/monday/test", bearer(token), "{}", "application/json");
    EXPECT_EQ(json_of(test)["ok"], true);

    // A state opens one consent only.
    EXPECT_EQ(client.Post("/oauth/consent", form)->status, 400);
    EXPECT_EQ(client.Get(page_path)->status, 400);
}

TEST_F(OAuthConsentTest, RefusesPlatformsWithoutOAuthAndUnknownStates)
{
    EXPECT_EQ(start("casebook")->status, 400);
    EXPECT_EQ(start("dropbox")->status, 404);
    EXPECT_EQ(client.Get("/oauth/consent?state=made-up")->status, 400);
    EXPECT_EQ(client.Get("/oauth/consent")->status, 400);
    EXPECT_EQ(client.Post("/oauth/consent", httplib::Params { { "state", "made-up" } })->status, 400);
}

TEST_F(OAuthConsentTest, AnExpiredStateIsRefused)
{
    const std::string url = json_of(start("google"))["authorizationUrl"];
    run_sql(backend.database(), "UPDATE oauth_states SET expires_at = strftime('%s', 'now') - 1");
    EXPECT_EQ(client.Get(url.substr(backend.origin().size()))->status, 400);
    EXPECT_EQ(connection("google")["status"], "expired");
}

} // namespace
} // namespace varnholt::devbackend::testing
