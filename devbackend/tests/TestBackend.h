#pragma once

#include "devbackend/src/DevBackend.h"
#include "devbackend/src/Records.h"
#include "tests/support/TempDir.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace varnholt::devbackend::testing {

using varnholt::testing::TempDir;

struct BackendSetup {
    bool seed_demo = true;
    bool faults = false;
    // Slow by default so that queued jobs stay put unless a test wants them to move.
    std::chrono::milliseconds job_step { std::chrono::minutes(1) };
};

// A real backend on an ephemeral loopback port, serving on its own thread,
// over a fresh database file.
class RunningBackend {
public:
    explicit RunningBackend(BackendSetup setup = {});
    ~RunningBackend();

    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::filesystem::path& database() const { return m_db; }
    httplib::Client client() const;

    // Signs in as the demo operator and returns the token.
    std::string sign_in() const;

private:
    TempDir m_dir;
    std::filesystem::path m_db;
    std::optional<DevBackend> m_backend;
    int m_port = 0;
    std::thread m_serving;
};

httplib::Headers bearer(const std::string& token);
// The body of an answer as JSON; fails the test when there is no answer.
Json json_of(const httplib::Result& result);

// Runs one SQL statement on a backend's database file from outside.
void run_sql(const std::filesystem::path& db, const std::string& sql);
std::int64_t count_rows(const std::filesystem::path& db, const std::string& sql);

} // namespace varnholt::devbackend::testing
