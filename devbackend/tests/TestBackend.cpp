/*
 * Runs a real backend inside the test process and gives tests the means to reach it over HTTP and
 * to look into its database file. The constructor prepares the file, binds a port and starts the
 * serving thread; the destructor undoes this in reverse. The free functions build and check
 * requests, or open the same file through a connection of their own.
 */
#include "devbackend/tests/TestBackend.h"

#include "devbackend/src/Database.h"
#include "devbackend/src/DemoSeed.h"
#include "devbackend/src/Store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace varnholt::devbackend::testing {

namespace {

// Seeding hashes a password with a deliberately slow hash; do it once per
// test process and give each backend a copy.
const std::filesystem::path& seeded_template()
{
    static TempDir dir { "devbackend-test" };
    static const std::filesystem::path file = [] {
        auto path = dir.path() / "seeded.db";
        // The store is destroyed when the lambda returns, so it is gone before the first copy of
        // the file is taken.
        Store store(path);
        seed_demo(store, std::chrono::system_clock::now());
        return path;
    }();
    return file;
}

} // namespace

RunningBackend::RunningBackend(BackendSetup setup)
    : m_dir("devbackend-test")
    , m_db(m_dir.path() / "backend.db")
{
    // Must precede the backend: copy_file throws when the target already exists.
    if (setup.seed_demo)
        std::filesystem::copy_file(seeded_template(), m_db);
    Options options;
    options.port = 0;
    options.database = m_db;
    options.faults = setup.faults;
    options.job_step = setup.job_step;
    m_backend.emplace(options);
    // Binding here, not on the serving thread, means m_port holds the port chosen for 0 before a
    // test can ask for it.
    m_port = m_backend->bind();
    m_serving = std::thread([this] { m_backend->serve(); });
}

RunningBackend::~RunningBackend()
{
    m_backend->stop();
    // Destroying a thread that is still joinable would terminate the test process.
    m_serving.join();
}

httplib::Client RunningBackend::client() const
{
    httplib::Client client(DevBackend::kHost, m_port);
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
}

std::string RunningBackend::sign_in() const
{
    const Json body { { "email", kDemoEmail }, { "password", kDemoPassword } };
    auto answer = client().Post("/api/auth/login", body.dump(), "application/json");
    if (!answer || answer->status != 200)
        throw std::runtime_error("demo sign-in failed");
    return Json::parse(answer->body).at("token").get<std::string>();
}

httplib::Headers bearer(const std::string& token)
{
    return { { "Authorization", "Bearer " + token } };
}

Json json_of(const httplib::Result& result)
{
    if (!result) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
        // Becomes a JSON null, so the test is marked failed but runs on.
        return nullptr;
    }
    try {
        return Json::parse(result->body);
    } catch (const Json::parse_error&) {
        ADD_FAILURE() << "not JSON (status " << result->status << "): " << result->body;
        return nullptr;
    }
}

void run_sql(const std::filesystem::path& db, const std::string& sql)
{
    Database(db).exec(sql);
}

std::int64_t count_rows(const std::filesystem::path& db, const std::string& sql)
{
    Database database(db);
    auto query = database.prepare(sql);
    return query.step() ? query.integer(0) : 0;
}

} // namespace varnholt::devbackend::testing
