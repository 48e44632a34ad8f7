/*
 * Times answer_content_request on one address per benchmark: a script picked from the embedded
 * table, and a fixed image path. Both benchmarks build their address first and pass it to serve,
 * which runs the timed loop over the one table that table() holds. An empty address means that no
 * script was found, and turns the run into an error.
 */
#include "host/content/ContentOrigin.h"
#include "host/content/ContentRequest.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using varnholt::ContentTable;

const ContentTable& table()
{
    static const ContentTable instance(varnholt::embedded_content_entries());
    return instance;
}

std::string script_address()
{
    for (const auto& entry : table().entries()) {
        if (entry.key.starts_with("/assets/") && entry.key.ends_with(".js"))
            return std::string(varnholt::kContentOrigin) + std::string(entry.key);
    }
    return {};
}

void serve(benchmark::State& state, const std::string& address)
{
    if (address.empty()) {
        state.SkipWithError("no such file in the table");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = varnholt::answer_content_request(table(), address);
        bytes = response.body.size();
        benchmark::DoNotOptimize(response.body.data());
    }
    // Every iteration asks for the same address, so the last body's size is taken for all: 1000
    // iterations of 2048 bytes report 2,048,000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["plain_bytes"] = static_cast<double>(bytes);
}

void BM_ServeScript(benchmark::State& state)
{
    serve(state, script_address());
}

void BM_ServeMark(benchmark::State& state)
{
    serve(state, std::string(varnholt::kContentOrigin) + "/VH_Mark.png");
}

BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeMark)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
