#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace varnholt::devbackend::testing {
namespace {

using namespace std::chrono_literals;

class JobRunnerTest : public ::testing::Test {
protected:
    RunningBackend backend { BackendSetup { .job_step = 100ms } };
    httplib::Client client = backend.client();
    std::string token = backend.sign_in();

    Json get(const char* path) { return json_of(client.Get(path, bearer(token))); }

    Json queue(const char* provider)
    {
        auto answer = client.Post(
            "/api/sync/manual", bearer(token), Json { { "provider", provider } }.dump(), "application/json");
        return json_of(answer)["queued"][0];
    }

    // Polls the status until the job has finished, noting each status seen.
    Json follow(const Json& queued, std::vector<std::string>& seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Json jobs = get("/api/sync/status")["recentJobs"];
            for (const Json& job : jobs) {
                if (job["id"] != queued["id"])
                    continue;
                const std::string status = job["status"];
                if (seen.empty() || seen.back() != status)
                    seen.push_back(status);
                if (status == "succeeded" || status == "failed")
                    return job;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "job " << queued["id"] << " did not finish";
        return nullptr;
    }
};

// The statuses a job went through never go backwards.
void expect_forward_only(const std::vector<std::string>& seen, const std::string& last)
{
    const std::vector<std::string> order { "queued", "running", last };
    std::size_t at = 0;
    for (const auto& status : seen) {
        while (at < order.size() && order[at] != status)
            ++at;
        EXPECT_LT(at, order.size()) << "unexpected or backward status " << status;
    }
    EXPECT_EQ(seen.back(), last);
}

TEST_F(JobRunnerTest, AJobForAConnectedPlatformRunsAndSucceeds)
{
    const Json queued = queue("casebook");
    EXPECT_EQ(queued["status"], "queued");
    std::vector<std::string> seen;
    const Json done = follow(queued, seen);
    expect_forward_only(seen, "succeeded");
    // It ran for a step of its own between starting and finishing.
    ASSERT_TRUE(done["startedAt"].is_string());
    EXPECT_LT(done["startedAt"].get<std::string>(), done["finishedAt"].get<std::string>());
    EXPECT_EQ(get("/api/sync/status")["summary"]["succeededToday"], 3);

    // Success closes the platform's open errors (the seeded warning).
    const Json errors = get("/api/sync/errors")["errors"];
    for (const Json& error : errors)
        EXPECT_NE(error["provider"], "casebook");
}

TEST_F(JobRunnerTest, AJobForAnUnconnectedPlatformFailsAndOpensAnError)
{
    const Json queued = queue("monday");
    std::vector<std::string> seen;
    const Json done = follow(queued, seen);
    expect_forward_only(seen, "failed");
    EXPECT_EQ(get("/api/sync/status")["summary"]["failed"], 2);

    const Json errors = get("/api/sync/errors")["errors"];
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]["provider"], "monday");
    EXPECT_EQ(errors[0]["jobId"], queued["id"]);
    EXPECT_EQ(errors[0]["message"], done["message"]);
    EXPECT_EQ(errors[0]["severity"], "error");
}

} // namespace
} // namespace varnholt::devbackend::testing
