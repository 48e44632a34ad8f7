#pragma once

#include "devbackend/src/Database.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::devbackend {

struct Org {
    std::int64_t id = 0;
    std::string name;
    std::string slug;
};

struct User {
    std::int64_t id = 0;
    std::int64_t org_id = 0;
    std::string email;
    std::string name;
    std::string role;
};

struct Connection {
    std::string provider;
    std::string status;
    std::string auth_kind;
    std::optional<std::string> account_label;
    std::string updated_at;
};

struct Job {
    std::int64_t id = 0;
    std::string provider;
    std::string status; // queued, running, succeeded, failed
    std::string message;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
};

struct SyncError {
    std::int64_t id = 0;
    std::string provider;
    std::string severity; // error, warning
    std::string message;
    std::string created_at;
    std::optional<std::int64_t> job_id;
};

struct Summary {
    std::int64_t queued = 0;
    std::int64_t running = 0;
    std::int64_t failed = 0;
    std::int64_t succeeded = 0;
};

// How a finished job ended, decided by the job runner.
struct JobOutcome {
    bool succeeded = false;
    std::string message;
};

// Everything the demo seed writes, in one transaction.
struct SeedData {
    Org org;
    User user;
    std::string password_hash;
    std::vector<Connection> connections;
    std::vector<Job> jobs;
    // Errors refer to `jobs` by position (job_id holds an index into `jobs`).
    std::vector<SyncError> errors;
};

// All SQL of the backend. One connection, one lock: the load of a development
// backend never needs more, and every method is then atomic.
class Store {
public:
    explicit Store(const std::filesystem::path& file);

    bool insert_seed(const SeedData& seed); // false when the organisation already exists

    std::optional<std::pair<User, std::string>> user_with_password_hash(std::string_view email);
    std::optional<User> user(std::int64_t id);
    std::optional<Org> org(std::int64_t id);
    std::optional<Org> org_by_slug(std::string_view slug);

    void save_token(
        std::string_view digest, std::int64_t user_id, std::string_view created_at, std::int64_t expires_at);
    // The owner and expiry (Unix seconds) of a stored token.
    std::optional<std::pair<std::int64_t, std::int64_t>> token(std::string_view digest);
    void delete_token(std::string_view digest);

    std::vector<Connection> connections(std::int64_t org_id);
    std::optional<Connection> connection(std::int64_t org_id, std::string_view provider);
    void mark_connected(std::int64_t org_id, std::string_view provider, std::string_view label, std::string_view now);

    void save_oauth_state(
        std::string_view digest, std::int64_t org_id, std::string_view provider, std::int64_t expires_at);
    // Org and provider of a live state; `consume` makes it unusable afterwards.
    std::optional<std::pair<std::int64_t, std::string>> oauth_state(
        std::string_view digest, std::int64_t now, bool consume);

    Job queue_job(std::int64_t org_id, std::string_view provider, std::string_view now);
    Summary summary(std::int64_t org_id, std::string_view day_start);
    std::vector<Job> recent_jobs(std::int64_t org_id, int limit);

    // One step of the job runner: jobs running since the previous step finish
    // as `decide` says (a failure opens an error, a success closes the
    // platform's open errors), then queued jobs start.
    using DecideOutcome = std::function<JobOutcome(const Job&, std::string_view connection_status)>;
    void advance_jobs(std::string_view now, const DecideOutcome& decide);

    std::vector<SyncError> open_errors(std::int64_t org_id);

    std::int64_t record_webhook(std::int64_t org_id, std::string_view provider, std::string_view content_type,
        std::string_view body, std::string_view now);

private:
    std::mutex m_mutex;
    Database m_db;
};

} // namespace varnholt::devbackend
