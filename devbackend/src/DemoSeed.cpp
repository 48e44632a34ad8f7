/*
 * Builds one demo organisation in memory, with its user, connections, jobs and errors, and hands
 * it to the store in a single insert_seed call. Ids are left at 0, and an error refers to its job
 * by position in seed.jobs, so the order of the jobs matters.
 */
#include "devbackend/src/DemoSeed.h"

#include "devbackend/src/Crypto.h"
#include "devbackend/src/Messages.h"
#include "devbackend/src/Providers.h"

#include <algorithm>

namespace varnholt::devbackend {

bool seed_demo(Store& store, TimePoint now, int extra)
{
    // Skip the costly hash when the demo is already there.
    if (store.org_by_slug(kDemoOrgSlug))
        return false;

    // Seeded activity stays inside today (UTC) so that the day's counts are
    // the same whenever the demo is started.
    const TimePoint midnight = std::chrono::floor<std::chrono::days>(now);
    // Clamped at midnight: at 00:20 UTC, 90 minutes ago becomes 00:00 today instead of 22:50
    // yesterday.
    auto ago = [&](std::chrono::minutes m) { return iso_utc(std::max(now - m, midnight)); };
    using std::chrono::minutes;

    SeedData seed;
    seed.org = Org { 0, std::string(kDemoOrgName), std::string(kDemoOrgSlug) };
    seed.user = User { 0, 0, std::string(kDemoEmail), "Demo Operator", "admin" };
    seed.password_hash = hash_password(kDemoPassword);

    const std::string expired_problem = messages::connection_problem("google", connection_status::expired);
    seed.connections = {
        { "monday", std::string(connection_status::not_configured), std::string(kOAuthAuthorizationCode), std::nullopt,
            ago(minutes(90)) },
        { "casebook", std::string(connection_status::connected), std::string(kApiKey), "Northwind Legal (casebook)",
            ago(minutes(80)) },
        { "google", std::string(connection_status::expired), std::string(kOAuthAuthorizationCode),
            "ops@northwind.example", ago(minutes(35)) },
    };
    seed.jobs = {
        { 0, "casebook", "succeeded", messages::records_synced(214), ago(minutes(45)), ago(minutes(45)),
            ago(minutes(44)) },
        { 0, "google", "failed", expired_problem, ago(minutes(31)), ago(minutes(31)), ago(minutes(30)) },
        { 0, "casebook", "succeeded", messages::records_synced(12), ago(minutes(11)), ago(minutes(11)),
            ago(minutes(10)) },
    };
    // The last field is an index into seed.jobs: 0 is the first casebook sync, 1 the failed google
    // job.
    seed.errors = {
        { 0, "casebook", "warning", "3 matters skipped: missing client reference", ago(minutes(44)), 0 },
        { 0, "google", "error", expired_problem, ago(minutes(30)), 1 },
    };
    // Spread over the day so far, oldest first, the providers in turn.
    const auto day_so_far = std::chrono::duration_cast<std::chrono::milliseconds>(now - midnight);
    for (int i = 0; i < extra; ++i) {
        const std::string provider(kProviders[static_cast<std::size_t>(i) % std::size(kProviders)]);
        // Multiplying before dividing avoids adding up rounding errors. With extra = 4 at 12:00
        // UTC the times are 00:00, 03:00, 06:00 and 09:00; i stays below extra, so none lies after
        // now.
        const std::string at = iso_utc(midnight + day_so_far * i / extra);
        const std::string message = "Record " + std::to_string(i + 1) + " rejected: missing reference";
        seed.jobs.push_back({ 0, provider, "failed", message, at, at, at });
        // The job just pushed is the last one, so its index is size - 1: 3 for the first extra
        // job, after the three fixed ones.
        seed.errors.push_back({ 0, provider, i % 3 == 0 ? "warning" : "error", message, at,
            static_cast<std::int64_t>(seed.jobs.size() - 1) });
    }
    return store.insert_seed(seed);
}

} // namespace varnholt::devbackend
