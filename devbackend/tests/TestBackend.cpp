#include "TestBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "Database.h"
#include "DemoSeed.h"
#include "Store.h"

namespace varnholt::devbackend::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "devbackend-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Seeding hashes a password with a deliberately slow hash; do it once per
// test process and give each backend a copy.
const std::filesystem::path& seeded_template() {
  static TempDir dir;
  static const std::filesystem::path file = [] {
    auto path = dir.path() / "seeded.db";
    Store store(path);
    seed_demo(store, std::chrono::system_clock::now());
    return path;
  }();
  return file;
}

}  // namespace

RunningBackend::RunningBackend(BackendSetup setup) : db_(dir_.path() / "backend.db") {
  if (setup.seed_demo) std::filesystem::copy_file(seeded_template(), db_);
  Options options;
  options.port = 0;
  options.database = db_;
  options.faults = setup.faults;
  options.job_step = setup.job_step;
  backend_.emplace(options);
  port_ = backend_->bind();
  serving_ = std::thread([this] { backend_->serve(); });
}

RunningBackend::~RunningBackend() {
  backend_->stop();
  serving_.join();
}

httplib::Client RunningBackend::client() const {
  httplib::Client client(DevBackend::kHost, port_);
  client.set_read_timeout(std::chrono::seconds(10));
  return client;
}

std::string RunningBackend::sign_in() const {
  const Json body{{"email", kDemoEmail}, {"password", kDemoPassword}};
  auto answer = client().Post("/api/auth/login", body.dump(), "application/json");
  if (!answer || answer->status != 200) throw std::runtime_error("demo sign-in failed");
  return Json::parse(answer->body).at("token").get<std::string>();
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

Json json_of(const httplib::Result& result) {
  if (!result) {
    ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
    return nullptr;
  }
  try {
    return Json::parse(result->body);
  } catch (const Json::parse_error&) {
    ADD_FAILURE() << "not JSON (status " << result->status << "): " << result->body;
    return nullptr;
  }
}

void run_sql(const std::filesystem::path& db, const std::string& sql) { Database(db).exec(sql); }

std::int64_t count_rows(const std::filesystem::path& db, const std::string& sql) {
  Database database(db);
  auto query = database.prepare(sql);
  return query.step() ? query.integer(0) : 0;
}

}  // namespace varnholt::devbackend::testing
