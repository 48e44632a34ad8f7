/*
 * Checks the API over HTTP against a running backend with demo data, and the demo seed directly
 * against a store in a temporary directory. The expected numbers come from that seed: three
 * connections, three jobs and two open errors, so a change to the seed has to be carried over
 * here. The HTTP tests share a fixture that signs in first.
 */
#include "devbackend/src/DemoSeed.h"
#include "devbackend/src/Store.h"
#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

// Members are initialised in the order they are declared, so backend must stay first: the client
// and the token come from it. GoogleTest builds a new fixture for each test.
class ApiTest : public ::testing::Test {
protected:
    RunningBackend backend;
    httplib::Client client = backend.client();
    std::string token = backend.sign_in();

    Json get(const char* path) { return json_of(client.Get(path, bearer(token))); }
    // Returns the raw result so that a test can check the status code before parsing, while get()
    // goes straight to the JSON.
    httplib::Result post(const std::string& path, const Json& body)
    {
        return client.Post(path, bearer(token), body.dump(), "application/json");
    }
};

// Checks the shape only. 2000-01-01T10:00:00.000Z has 10 characters of date, a T, 12 of time and
// the Z, which makes 24.
bool is_utc_timestamp(const Json& value)
{
    return value.is_string() && value.get<std::string>().size() == 24 && value.get<std::string>().back() == 'Z';
}

TEST_F(ApiTest, SyncStatusCountsTheDemoJobsAndListsTheNewestFirst)
{
    const Json status = get("/api/sync/status");
    // Compares the whole object, so an added or renamed member fails here as well as a wrong
    // count.
    EXPECT_EQ(
        status["summary"], (Json { { "queued", 0 }, { "running", 0 }, { "failed", 1 }, { "succeededToday", 2 } }));
    const Json& jobs = status["recentJobs"];
    ASSERT_EQ(jobs.size(), 3u);
    for (const Json& job : jobs) {
        EXPECT_TRUE(job["id"].is_number());
        EXPECT_TRUE(job["provider"].is_string());
        EXPECT_TRUE(job["message"].is_string());
        EXPECT_TRUE(job["status"].is_string());
    }
    // Higher ids are newer, so the first of the list must have a larger id than the last.
    EXPECT_GT(jobs[0]["id"].get<int>(), jobs[2]["id"].get<int>());
}

TEST_F(ApiTest, OnlyJobsFinishedSinceMidnightUtcCountAsFinishedToday)
{
    // Adds one success and one failure that ended in 2000. Were the day limit missing, the counts
    // would be 3 and 2 and not 2 and 1. The organisation id 1 is the one the seed's first insert
    // gets in a new database.
    run_sql(backend.database(),
        "INSERT INTO jobs (org_id, provider, status, message, created_at, started_at, "
        "finished_at) VALUES "
        "(1, 'casebook', 'succeeded', 'old', '2000-01-01T10:00:00.000Z', "
        "'2000-01-01T10:00:00.000Z', '2000-01-01T10:01:00.000Z'),"
        "(1, 'google', 'failed', 'old', '2000-01-01T10:00:00.000Z', '2000-01-01T10:00:00.000Z', "
        "'2000-01-01T10:01:00.000Z')");
    const Json summary = get("/api/sync/status")["summary"];
    EXPECT_EQ(summary["succeededToday"], 2);
    EXPECT_EQ(summary["failed"], 1);
}

TEST_F(ApiTest, ConnectionsListTheThreePlatformsInTheirMixOfStates)
{
    const Json connections = get("/api/connections")["connections"];
    // The size is asserted, not just expected, because the lines below index up to 2.
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0]["provider"], "monday");
    EXPECT_EQ(connections[0]["authKind"], "oauth_authorization_code");
    EXPECT_EQ(connections[0]["status"], "not_configured");
    EXPECT_TRUE(connections[0]["externalAccountLabel"].is_null());

    EXPECT_EQ(connections[1]["provider"], "casebook");
    EXPECT_EQ(connections[1]["status"], "connected");
    EXPECT_TRUE(connections[1]["externalAccountLabel"].is_string());

    EXPECT_EQ(connections[2]["provider"], "google");
    EXPECT_EQ(connections[2]["status"], "expired");
}

TEST_F(ApiTest, OpenErrorsCarryAllFiveMembersTheCacheNeeds)
{
    const Json errors = get("/api/sync/errors")["errors"];
    ASSERT_EQ(errors.size(), 2u);
    for (const Json& error : errors) {
        // The error id is expected as a string here, while the job ids in the status are numbers.
        for (const char* member : { "id", "provider", "severity", "message", "createdAt" })
            EXPECT_TRUE(error[member].is_string()) << member << " in " << error;
        EXPECT_TRUE(is_utc_timestamp(error["createdAt"])) << error;
    }
    EXPECT_NE(errors[0]["id"], errors[1]["id"]);
}

TEST_F(ApiTest, ConnectionTestAnswersOkOnlyForAConnectedPlatform)
{
    // A null error stands for the connected case, where the reply must hold JSON null and not an
    // empty text.
    const std::tuple<const char*, bool, const char*> cases[] = {
        { "casebook", true, nullptr },
        { "monday", false, "monday is not connected." },
        { "google", false, "Authorization for google expired. Reconnect to resume sync." },
    };
    for (const auto& [provider, ok, error] : cases) {
        auto answer = post(std::string("/api/connections/") + provider + "/test", Json::object());
        // Even a platform that is not connected answers 200; the verdict is in the body.
        ASSERT_EQ(answer->status, 200) << provider;
        const Json body = json_of(answer);
        EXPECT_EQ(body["ok"], ok) << provider;
        EXPECT_EQ(body["error"], error ? Json(error) : Json(nullptr)) << provider;
    }
}

TEST_F(ApiTest, ManualSyncQueuesOneJobPerPlatformOrTheOneAskedFor)
{
    auto all = post("/api/sync/manual", Json::object());
    ASSERT_EQ(all->status, 202);
    const Json queued = json_of(all)["queued"];
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0]["provider"], "monday");
    EXPECT_EQ(queued[1]["provider"], "casebook");
    EXPECT_EQ(queued[2]["provider"], "google");
    for (const Json& job : queued)
        EXPECT_EQ(job["status"], "queued");

    const Json one = json_of(post("/api/sync/manual", { { "provider", "google" } }))["queued"];
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["provider"], "google");

    const Json status = get("/api/sync/status");
    // Three jobs from the first request and one from the second make 4, provided none has been
    // started yet. The single job was queued last, so it heads the recent list.
    EXPECT_EQ(status["summary"]["queued"], 4);
    EXPECT_EQ(status["recentJobs"][0]["id"], one[0]["id"]);
}

TEST(DemoSeed, SeedingTwiceAddsNothingTheSecondTime)
{
    // Declared before the store, so the store is destroyed first and its database is closed before
    // the directory object goes.
    TempDir dir { "devbackend-test" };
    Store store(dir.path() / "seed.db");
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(seed_demo(store, now));
    EXPECT_FALSE(seed_demo(store, now));
    const auto org = store.org_by_slug(kDemoOrgSlug);
    ASSERT_TRUE(org);
    EXPECT_EQ(store.connections(org->id).size(), 3u);
    // The limit of 100 is well above 3, so jobs added by a second seeding would show in the count.
    EXPECT_EQ(store.recent_jobs(org->id, 100).size(), 3u);
    EXPECT_EQ(store.open_errors(org->id).size(), 2u);
}

TEST(DemoSeed, ADemoAtScaleHoldsOneOpenErrorPerExtraFailedJob)
{
    TempDir dir { "devbackend-test" };
    Store store(dir.path() / "seed.db");
    const auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(seed_demo(store, now, 1000));
    const auto org = store.org_by_slug(kDemoOrgSlug);
    ASSERT_TRUE(org);
    // The limit must exceed the expected 1003 jobs, or the list would be cut and the size check
    // would test the limit.
    const auto jobs = store.recent_jobs(org->id, 2000);
    const auto errors = store.open_errors(org->id);
    // The 1000 extra jobs all fail and each opens an error: 3 + 1000 jobs, 2 + 1000 errors, and
    // below 1 + 1000 failures since midnight.
    ASSERT_EQ(jobs.size(), 1003u);
    ASSERT_EQ(errors.size(), 1002u);
    const std::string today = start_of_utc_day(now);
    EXPECT_EQ(store.summary(org->id, today).failed, 1001);
    // Timestamps are compared as text, which works because both sides use the same ISO format.
    // Each error must lie between today's UTC midnight and the seeding time, even when the test
    // runs shortly after midnight.
    for (const auto& error : errors) {
        EXPECT_GE(error.created_at, today);
        EXPECT_LE(error.created_at, iso_utc(now));
    }
}

} // namespace
} // namespace varnholt::devbackend::testing
