// Requests per second of GET /api/sync/status on loopback, with keep-alive
// clients at a few concurrencies, to show the development backend never
// limits end-to-end measurements.

#include "devbackend/src/DemoSeed.h"
#include "devbackend/src/DevBackend.h"
#include "devbackend/src/Records.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <optional>
#include <thread>

namespace {

using namespace varnholt::devbackend;

struct Target {
    int port = 0;
    std::string token;
};
// main fills this before the benchmarks run and the benchmark threads only read it, so it needs no
// lock.
Target target;

void BM_SyncStatus(benchmark::State& state)
{
    // Each benchmark thread makes its own client ahead of the timed loop, so 16 threads use 16
    // clients.
    httplib::Client client(DevBackend::kHost, target.port);
    client.set_keep_alive(true);
    const httplib::Headers headers { { "Authorization", "Bearer " + target.token } };
    std::int64_t failures = 0;
    for (auto _ : state) {
        auto answer = client.Get("/api/sync/status", headers);
        if (!answer || answer->status != 200)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}
// Wall time is the measure because a client thread spends much of a request waiting, and its CPU
// time alone would make the rate look too high.
BENCHMARK(BM_SyncStatus)->Threads(1)->Threads(4)->Threads(16)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    // Declared before the backend, so the directory that holds bench.db outlives it.
    const varnholt::testing::TempDir dir("devbackend-bench");

    int status = 0;
    {
        Options options;
        options.database = dir.path() / "bench.db";
        options.seed_demo = true;
        DevBackend backend(options);
        target.port = backend.bind();
        std::thread serving([&] { backend.serve(); });

        httplib::Client client(DevBackend::kHost, target.port);
        const Json login { { "email", kDemoEmail }, { "password", kDemoPassword } };
        auto answer = client.Post("/api/auth/login", login.dump(), "application/json");
        if (answer && answer->status == 200) {
            target.token = Json::parse(answer->body).at("token").get<std::string>();
            benchmark::RunSpecifiedBenchmarks();
        } else {
            status = 1;
        }
        // Reached after a failed login too: join waits for serve to return, and destroying a
        // thread that is still joinable would terminate the program.
        backend.stop();
        serving.join();
    }
    benchmark::Shutdown();
    return status;
}
