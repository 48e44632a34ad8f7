/*
 * Posts webhook events to a running backend over HTTP, then reads its database file to see what
 * was stored.
 */
#include "devbackend/src/Messages.h"
#include "devbackend/tests/TestBackend.h"

#include <gtest/gtest.h>

namespace varnholt::devbackend::testing {
namespace {

TEST(WebhookTest, RecordsEventsForKnownPlatformAndOrganisationOnly)
{
    RunningBackend backend;
    auto client = backend.client();
    const std::string payload = R"({"event":"item.updated","id":42})";

    auto accepted = client.Post("/api/webhooks/google/northwind", payload, "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 202);
    // The payload is cast because SQLite never finds a TEXT value equal to a BLOB.
    EXPECT_EQ(
        count_rows(backend.database(),
            "SELECT COUNT(*) FROM webhook_events WHERE provider = 'google' AND body = CAST('" + payload + "' AS BLOB)"),
        1);

    for (const char* path : { "/api/webhooks/dropbox/northwind", "/api/webhooks/google/southwind",
             "/api/webhooks/google", "/api/webhooks/google/northwind/extra" }) {
        auto refused = client.Post(path, payload, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << path;
        EXPECT_TRUE(json_of(refused)["error"].is_string()) << path;
    }
    // Counts without a filter: a total still at 1 shows that none of the four refused posts left a
    // row under another provider or body.
    EXPECT_EQ(count_rows(backend.database(), "SELECT COUNT(*) FROM webhook_events"), 1);
}

} // namespace
} // namespace varnholt::devbackend::testing
