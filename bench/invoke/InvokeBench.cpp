// Latency of one call of a command that does nothing, median and tail.
//
// Core: dispatch on the calling thread, run on the worker pool, answer posted
// back to the calling thread's queue (as the UI thread would receive it).
// WebView: from a keyed call text sent by a page of the content origin to
// its parsed answer, by either of the host's transports (the engine's script
// messages or the page's own channel), through the dispatcher and back;
// needs a display, and re-runs itself on a virtual one when there is none.

#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/platform/linux/ScriptMessageBridge.h"
#include "host/platform/linux/channel/PageChannel.h"
#include "tests/support/TestWebView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

using Clock = std::chrono::steady_clock;

// When each call ran on the worker. For calls that a page makes one after
// the other, the distance between two runs is one full round trip: answer to
// the page, promise settled, next call back to the worker.
struct Timeline {
    std::mutex mutex;
    std::vector<Clock::time_point> runs;
};

class NothingModule final : public CommandModule {
public:
    explicit NothingModule(std::shared_ptr<Timeline> timeline = nullptr)
        : m_timeline(std::move(timeline))
    {
    }
    std::string_view name() const override { return "sql"; }
    std::vector<std::string_view> commands() const override { return { "select" }; }
    CommandHandler handler(std::string_view command) const override
    {
        if (command != "select")
            return {};
        return [timeline = m_timeline](const CommandArgs&) -> Json {
            if (timeline) {
                std::lock_guard lock(timeline->mutex);
                timeline->runs.push_back(Clock::now());
            }
            return nullptr;
        };
    }

private:
    std::shared_ptr<Timeline> m_timeline;
};

void report_percentiles(benchmark::State& state, std::vector<double> micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// The calling thread's task queue, standing in for the UI thread's loop.
class UiQueue {
public:
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }
    void run_one()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_tasks.empty(); });
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
};

Call nothing_call(const LaunchKey& key)
{
    return { "plugin:sql|select", Json { { "db", "sqlite:varnholt.db" }, { "query", "select 1" } }, key.text(),
        { true, "varnholt://localhost/index.html", "main", "main" } };
}

void BM_InvokeCore(benchmark::State& state)
{
    ModuleRegistry modules;
    modules.add(std::make_unique<NothingModule>());
    UiQueue ui;
    LaunchKey key = LaunchKey::generate();
    Dispatcher dispatcher(
        modules, program_grant(modules, "main"), key, [&](std::function<void()> task) { ui.post(std::move(task)); });
    std::vector<double> micros;
    for (auto _ : state) {
        bool answered = false;
        auto start = Clock::now();
        dispatcher.dispatch(nothing_call(key), [&](const Answer& answer) { answered = answer.ok; });
        ui.run_one();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!answered)
            state.SkipWithError("the call failed");
    }
    report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_InvokeCore);

// The floor of BM_InvokeCore: the same two hand-offs (to a waiting worker
// and back to the waiting caller) through a mutex and a condition variable
// each, with no call to carry. What BM_InvokeCore takes beyond this is the
// dispatcher's own work.
void BM_HandoffFloor(benchmark::State& state)
{
    UiQueue ui;
    UiQueue worker;
    bool stopping = false;
    std::thread thread([&] {
        while (!stopping)
            worker.run_one();
    });
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        worker.post([&] { ui.post([] {}); });
        ui.run_one();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    worker.post([&] { stopping = true; });
    thread.join();
    report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_HandoffFloor);

// Many calls in flight at once, as the console's refresh makes them.
void BM_InvokeCoreBurst(benchmark::State& state)
{
    ModuleRegistry modules;
    modules.add(std::make_unique<NothingModule>());
    UiQueue ui;
    LaunchKey key = LaunchKey::generate();
    Dispatcher dispatcher(
        modules, program_grant(modules, "main"), key, [&](std::function<void()> task) { ui.post(std::move(task)); });
    const auto burst = state.range(0);
    for (auto _ : state) {
        int answered = 0;
        for (int64_t i = 0; i < burst; ++i)
            dispatcher.dispatch(nothing_call(key), [&](const Answer&) { ++answered; });
        while (answered < burst)
            ui.run_one();
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_InvokeCoreBurst)->Arg(16)->Arg(256);

bool have_display = false;

// The engine's floor: a script message answered inside its own signal
// handler with a fixed reply, no parsing, no dispatcher, no thread.
gboolean reply_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* timeline = static_cast<Timeline*>(data);
    {
        std::lock_guard lock(timeline->mutex);
        timeline->runs.push_back(Clock::now());
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "[1,null]");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Per-call gaps of one batch: for calls made one after the other, the
// distance between two runs is one full round trip.
void collect_gaps(Timeline& timeline, std::vector<double>& micros)
{
    std::lock_guard lock(timeline.mutex);
    for (size_t i = 1; i < timeline.runs.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(timeline.runs[i] - timeline.runs[i - 1]).count());
    timeline.runs.clear();
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// The host's two transports, each measured beside the engine's floor in
// the same page, batch by batch in turn, so both see the same machine. The
// page runs sandboxed with the program's extension, as the program runs it.
// Every call is the bridge's keyed text for `select` through the real
// dispatcher: Arg 0 posts it by script message, Arg 1 sends it over the
// page's own channel (what the bridge uses once the page holds one). Arg 2 is
// the page channel's own floor: the same channel, its frames answered at once
// on the line's thread as they are read (no dispatcher, no worker). Manual time
// and p50_us/p99_us are the transport's; floor_p50_us/floor_p99_us the bare
// script message reply's.
void BM_InvokeWebView(benchmark::State& state)
{
    if (!have_display) {
        state.SkipWithError("no display");
        return;
    }
    const bool over_channel = state.range(0) >= 1;
    const bool channel_floor = state.range(0) == 2;
    state.SetLabel(channel_floor ? "page channel answered at once" : over_channel ? "page channel" : "script message");
    auto timeline = std::make_shared<Timeline>();
    Timeline floor_timeline;
    ModuleRegistry modules;
    modules.add(std::make_unique<NothingModule>(timeline));
    std::optional<Dispatcher> dispatcher;
    dispatcher.emplace(modules, program_grant(modules, "main"), LaunchKey::generate(), testing::post_to_main_context);
    testing::serve_page("/bench.html", "<!doctype html><title>bench</title>");
    std::optional<testing::TestWebView> page;
    page.emplace();
    if (!channel_floor)
        platform::install_command_bridge(page->view(), *dispatcher, "main");
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(page->view());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(reply_bare), &floor_timeline);
    page->load("varnholt://localhost/bench.html");
    // The floor's channel, handed to the committed page as the bridge hands
    // its own; each frame is answered from inside the handler that read it.
    std::unique_ptr<platform::FrameLine> echo;
    if (channel_floor) {
        echo = platform::PageChannel::open(page->view(), [timeline](std::string, platform::FrameLine::Reply reply) {
            {
                std::lock_guard lock(timeline->mutex);
                timeline->runs.push_back(Clock::now());
            }
            reply.send("[1,null]");
        });
        if (!echo) {
            state.SkipWithError("no socket pair for the page channel");
            return;
        }
    }
    if (over_channel && !testing::spin_until([&] {
            return page->run("return window.__varnholtPageChannel('{}', () => {})") == true;
        })) {
        state.SkipWithError("the page got no channel");
        return;
    }

    // Batches of calls, each made when the previous one has settled. The
    // page's clock is too coarse (1 ms) to time single calls, so they are
    // timed on the host side by the timelines.
    const std::string text = Json {
        { "cmd", "plugin:sql|select" }, { "args", { { "db", "sqlite:varnholt.db" }, { "query", "select 1" } } },
        { "key", std::string(dispatcher->launch_key().text()) }
    }.dump();
    const std::string send = over_channel ? "new Promise((done) => window.__varnholtPageChannel(text, done))"
                                          : "window.webkit.messageHandlers.varnholt.postMessage(text)";
    const std::string batch = "const text = " + Json(text).dump()
        + ";\nfor (let i = 0; i < 200; i += 1) JSON.parse(await " + send + ");\nreturn null;";
    const std::string floor_batch = R"(
        const channel = window.webkit.messageHandlers.floor;
        for (let i = 0; i < 200; i += 1)
          JSON.parse(await channel.postMessage('{}'));
        return null;
    )";
    // Warm-up.
    page->run(batch);
    page->run(floor_batch);
    std::vector<double> micros;
    std::vector<double> floor_micros;
    collect_gaps(*timeline, micros);
    collect_gaps(floor_timeline, floor_micros);
    micros.clear();
    floor_micros.clear();
    for (auto _ : state) {
        auto start = Clock::now();
        page->run(batch);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / 200.0);
        collect_gaps(*timeline, micros);
        // Manual time: the floor's batch counts in its own figures only.
        page->run(floor_batch);
        collect_gaps(floor_timeline, floor_micros);
    }
    const double floor_p50 = percentile(floor_micros, 0.50);
    state.counters["floor_p50_us"] = floor_p50;
    state.counters["floor_p99_us"] = percentile(floor_micros, 0.99);
    if (floor_p50 > 0)
        state.counters["p50_per_floor"] = percentile(micros, 0.50) / floor_p50;
    report_percentiles(state, std::move(micros));
    g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(reply_bare), &floor_timeline);
    webkit_user_content_manager_unregister_script_message_handler(manager, "floor");
    echo.reset();
    page.reset();
    dispatcher.reset();
}
BENCHMARK(BM_InvokeWebView)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace varnholt

int main(int argc, char** argv)
{
    varnholt::have_display = gtk_init_check(&argc, &argv);
    if (!varnholt::have_display && !std::getenv("VARNHOLT_INVOKE_BENCH_XVFB")) {
        ::setenv("VARNHOLT_INVOKE_BENCH_XVFB", "1", 1);
        std::vector<char*> args { const_cast<char*>("xvfb-run"), const_cast<char*>("-a") };
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("xvfb-run", args.data());
        // No virtual display either: measure the core only.
    }
    if (varnholt::have_display) {
        // As the program runs its pages: sandboxed, with its extension.
        WebKitWebContext* context = varnholt::testing::test_web_context();
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        varnholt::platform::PageChannel::load_extension(context);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
