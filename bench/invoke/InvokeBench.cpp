// Latency of one call of a command that does nothing, median and tail.
//
// Core: dispatch on the calling thread, run on the worker pool, answer posted
// back to the calling thread's queue (as the UI thread would receive it).
// WebView: from `invoke` in a page of the content origin to its settled
// promise, through the page script, WebKit's message transport, the
// dispatcher and back; needs a display, and re-runs itself on a virtual one
// when there is none.

#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/platform/linux/ScriptMessageBridge.h"
#include "tests/support/TestWebView.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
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

// The bridge and the engine's floor in the same page, batch by batch in
// turn, so both see the same machine. Manual time and p50_us/p99_us are the
// bridge's; floor_p50_us/floor_p99_us the bare reply's.
void BM_InvokeWebView(benchmark::State& state)
{
    if (!have_display) {
        state.SkipWithError("no display");
        return;
    }
    auto timeline = std::make_shared<Timeline>();
    Timeline floor_timeline;
    ModuleRegistry modules;
    modules.add(std::make_unique<NothingModule>(timeline));
    std::optional<Dispatcher> dispatcher;
    dispatcher.emplace(modules, program_grant(modules, "main"), LaunchKey::generate(), testing::post_to_main_context);
    testing::serve_page("/bench.html", "<!doctype html><title>bench</title>");
    std::optional<testing::TestWebView> page;
    page.emplace();
    platform::install_command_bridge(page->view(), *dispatcher, "main");
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(page->view());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(reply_bare), &floor_timeline);
    page->load("varnholt://localhost/bench.html");

    // Batches of calls, each made when the previous one has settled. The
    // page's clock is too coarse (1 ms) to time single calls, so they are
    // timed on the host side by the timelines.
    const std::string batch = R"(
        for (let i = 0; i < 200; i += 1)
          await window.__VARNHOLT__.invoke('plugin:sql|select', { db: 'sqlite:varnholt.db', query: 'select 1' });
        return null;
    )";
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
    page.reset();
    dispatcher.reset();
}
BENCHMARK(BM_InvokeWebView)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// The host's end of the web-process extension's channel: every line a page
// sends is answered at once with a fixed reply, on a thread of its own.
class SocketEcho {
public:
    SocketEcho()
    {
        char pattern[] = "/tmp/varnholt-socket-bench-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/channel";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            throw std::runtime_error("cannot listen on " + m_path);
        ::pipe2(m_stop, O_CLOEXEC);
        m_thread = std::thread([this] { serve(); });
    }
    ~SocketEcho()
    {
        ::write(m_stop[1], "x", 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        std::filesystem::remove_all(m_dir);
    }
    const std::string& dir() const { return m_dir; }
    const std::string& path() const { return m_path; }
    Timeline timeline;

private:
    void serve()
    {
        std::vector<pollfd> fds { { m_stop[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        std::vector<std::string> pending(2);
        for (;;) {
            ::poll(fds.data(), fds.size(), -1);
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    fds.push_back({ client, POLLIN, 0 });
                    pending.emplace_back();
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                    continue;
                }
                pending[i].append(buffer, static_cast<std::size_t>(got));
                std::size_t end;
                while ((end = pending[i].find('\n')) != std::string::npos) {
                    pending[i].erase(0, end + 1);
                    {
                        std::lock_guard lock(timeline.mutex);
                        timeline.runs.push_back(Clock::now());
                    }
                    static constexpr char kReply[] = "[1,null]\n";
                    ::write(fds[i].fd, kReply, sizeof kReply - 1);
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    std::string m_dir;
    std::string m_path;
    int m_listener = -1;
    int m_stop[2] { -1, -1 };
    std::thread m_thread;
};

std::optional<SocketEcho> socket_echo;

// A transport the product does not have, measured beside the engine's
// floor in the same page: calls sent by a web-process extension straight to
// a socket of the host's, with the web process sandboxed as the program
// runs it. Manual time and p50_us are the socket channel's.
void BM_SocketChannelWebView(benchmark::State& state)
{
    if (!have_display || !socket_echo) {
        state.SkipWithError(have_display ? "no socket channel" : "no display");
        return;
    }
    Timeline floor_timeline;
    testing::serve_page("/socket.html", "<!doctype html><title>socket</title>");
    std::optional<testing::TestWebView> page;
    page.emplace();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(page->view());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(reply_bare), &floor_timeline);
    page->load("varnholt://localhost/socket.html");
    if (page->run("return typeof __varnholtSocketCall;") != "function") {
        state.SkipWithError("the extension did not load");
        return;
    }
    const std::string batch = R"(
        for (let i = 0; i < 200; i += 1)
          JSON.parse(await new Promise((done) => __varnholtSocketCall('{}', done)));
        return null;
    )";
    const std::string floor_batch = R"(
        const channel = window.webkit.messageHandlers.floor;
        for (let i = 0; i < 200; i += 1)
          JSON.parse(await channel.postMessage('{}'));
        return null;
    )";
    page->run(batch);
    page->run(floor_batch);
    std::vector<double> micros;
    std::vector<double> floor_micros;
    collect_gaps(socket_echo->timeline, micros);
    collect_gaps(floor_timeline, floor_micros);
    micros.clear();
    floor_micros.clear();
    for (auto _ : state) {
        auto start = Clock::now();
        page->run(batch);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / 200.0);
        collect_gaps(socket_echo->timeline, micros);
        page->run(floor_batch);
        collect_gaps(floor_timeline, floor_micros);
    }
    const double floor_p50 = percentile(floor_micros, 0.50);
    state.counters["floor_p50_us"] = floor_p50;
    if (floor_p50 > 0)
        state.counters["p50_per_floor"] = percentile(micros, 0.50) / floor_p50;
    report_percentiles(state, std::move(micros));
    g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(reply_bare), &floor_timeline);
    webkit_user_content_manager_unregister_script_message_handler(manager, "floor");
}
BENCHMARK(BM_SocketChannelWebView)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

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
        // The program runs its pages sandboxed; so do these, with the
        // channel's folder the one path of the host's they can reach.
        WebKitWebContext* context = varnholt::testing::test_web_context();
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        try {
            varnholt::socket_echo.emplace();
            webkit_web_context_add_path_to_sandbox(context, varnholt::socket_echo->dir().c_str(), FALSE);
            webkit_web_context_set_web_extensions_directory(context, VARNHOLT_SOCKET_EXTENSION_DIR);
            webkit_web_context_set_web_extensions_initialization_user_data(
                context, g_variant_new_string(varnholt::socket_echo->path().c_str()));
        } catch (const std::exception&) {
            varnholt::socket_echo.reset();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    varnholt::socket_echo.reset();
    return 0;
}
