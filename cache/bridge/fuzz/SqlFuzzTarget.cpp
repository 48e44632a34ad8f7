// Feeds arbitrary page messages (raw bytes, as the page's script channel
// delivers them), commands, argument objects, SQL and values through the
// command dispatcher into the `sql` and `opener` modules, against a scratch
// database and a recording opener. Every call must be answered once: a
// result that serialises, or a string; only a message without the launch key
// goes unanswered. The module's bounds are hunted too: libFuzzer's -timeout
// and -rss_limit_mb (run-fuzz.sh) stand for the statement deadline and the
// host's memory, and after each input the configuration folder must hold no
// more than its disk bound.

#include "cache/bridge/SqlLimits.h"
#include "cache/bridge/SqlModule.h"
#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/UrlOpener.h"
#include "host/text/Utf8.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

namespace {

using varnholt::Json;

constexpr const char* kDb = "sqlite:fuzz.db";
constexpr std::string_view kCommands[] = { "load", "execute", "select", "close" };

// Opens nothing: the fuzzer must never start a browser.
class NoOpener final : public varnholt::UrlOpener {
public:
    void open_url(const std::string&) override { }
};

// The statement deadline, lowered from the program's so that slow inputs
// still leave the fuzzer time for many others; run-fuzz.sh sets it and
// libFuzzer's -timeout two seconds past it.
std::chrono::milliseconds statement_deadline()
{
    const char* seconds = std::getenv("VARNHOLT_FUZZ_DEADLINE_SECONDS");
    return std::chrono::seconds(seconds ? std::atoi(seconds) : 10);
}

class Harness {
public:
    Harness()
        : m_scratch("sql-fuzz", std::filesystem::current_path())
        , m_config_dir(m_scratch.path() / "config")
        , m_modules(sql_module_in(m_config_dir, statement_deadline()))
        , m_dispatcher(m_modules, varnholt::program_grant(m_modules, "main"), varnholt::LaunchKey("fuzz"),
              [](std::function<void()> task) { task(); })
    {
        call("load", { { "db", kDb } });
        call("execute",
            { { "db", kDb }, { "values", Json::array() },
                { "query",
                    "create table if not exists t (id integer primary key, a,"
                    " b text not null default '', c real check (c >= 0))" } });
    }

    // A whole message from the local page of the window `main`.
    void message(std::string_view text)
    {
        std::promise<varnholt::Answer> answered;
        auto future = answered.get_future();
        const bool accepted = m_dispatcher.dispatch_message(text, { true, "varnholt://localhost/", "main", "main" },
            [&](const varnholt::Answer& answer) { answered.set_value(answer); });
        if (!accepted)
            return;
        check(future.get());
        // The input may have closed the scratch database.
        if (text.find("close") != std::string_view::npos)
            call_reload();
    }

    varnholt::Answer call(std::string_view command, Json args)
    {
        varnholt::Call call;
        call.command = "plugin:sql|" + std::string(command);
        call.args = std::move(args);
        call.key = "fuzz";
        call.source = { true, "", "main", "main" };
        std::promise<varnholt::Answer> answered;
        auto future = answered.get_future();
        if (!m_dispatcher.dispatch(
                std::move(call), [&](const varnholt::Answer& answer) { answered.set_value(answer); }))
            std::abort();
        varnholt::Answer answer = future.get();
        check(answer);
        if (command == "close")
            call_reload();
        return answer;
    }

    // Whatever the input loaded, filled or damaged, the folder (databases,
    // logs, temporary files, copies aside) stays within its bound.
    void check_folder_bound() const
    {
        std::error_code error;
        std::uintmax_t bytes = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(m_config_dir, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error))
                bytes += it->file_size(error);
        }
        if (bytes > std::uintmax_t(varnholt::sql_limits::kMaxFolderBytes)) {
            std::fprintf(stderr, "==sql-fuzz== the configuration folder holds %ju bytes, past its bound of %lld\n",
                bytes, static_cast<long long>(varnholt::sql_limits::kMaxFolderBytes));
            std::abort();
        }
    }

private:
    static void check(const varnholt::Answer& answer)
    {
        if (!answer.ok && !answer.value.is_string())
            std::abort();
        // Throws (and so crashes the run) if the answer could not reach the page.
        (void)answer.value.dump();
    }

    void call_reload()
    {
        // Keep the scratch database usable after the input closed it.
        varnholt::Call call { "plugin:sql|load", { { "db", kDb } }, "fuzz", { true, "", "main", "main" } };
        std::promise<varnholt::Answer> answered;
        auto future = answered.get_future();
        m_dispatcher.dispatch(std::move(call), [&](const varnholt::Answer& answer) { answered.set_value(answer); });
        if (!future.get().ok)
            std::abort();
    }

    static varnholt::ModuleRegistry sql_module_in(
        const std::filesystem::path& config_dir, std::chrono::milliseconds deadline)
    {
        varnholt::ModuleRegistry modules;
        modules.add(varnholt::make_sql_module([config_dir] { return config_dir; }, { .statement_timeout = deadline }));
        modules.add(varnholt::make_opener_module(std::make_shared<NoOpener>()));
        return modules;
    }

    // In the working directory, which run-fuzz.sh makes a scratch folder;
    // removed after everything that uses it.
    varnholt::testing::TempDir m_scratch;
    std::filesystem::path m_config_dir;
    varnholt::ModuleRegistry m_modules;
    varnholt::Dispatcher m_dispatcher;
};

std::string text(std::string_view bytes)
{
    // Page strings arrive through the JSON decoder, so they are always UTF-8.
    return varnholt::utf8::replace_invalid_per_byte(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The program's own bounds (the module sets them too): a huge value is an
    // answer (too big, out of memory) instead of the fuzzer's memory limit.
    varnholt::sql_limits::apply_process_limits();
    return 0;
}

namespace {

void run_input(Harness& harness, const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t form = data[0];
    const std::string_view command = kCommands[form % 4];
    std::string_view rest = input.substr(2);

    if ((form & 0x60) == 0x60) {
        // The page's message text itself; the launch key is "fuzz".
        harness.message(input.substr(1));
        return;
    }

    if (form & 0x80) {
        // Whatever argument value the page could send.
        Json args = Json::parse(rest, nullptr, false);
        if (args.is_discarded())
            args = Json(text(rest));
        harness.call(command, std::move(args));
        return;
    }

    // SQL, a NUL, then the values as JSON; the second byte picks the name.
    const std::size_t split = rest.find('\0');
    const std::string_view query = rest.substr(0, split);
    const std::string_view values_text = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    Json values = Json::parse(values_text, nullptr, false);
    if (values.is_discarded())
        values = Json::array({ text(values_text) });
    const std::string db = data[1] < 0xF0 ? std::string(kDb) : text(query);

    Json args = Json::object();
    if (command == "load" || command == "close") {
        args["db"] = db;
    } else {
        args["db"] = db;
        args["query"] = text(query);
        args["values"] = std::move(values);
    }
    harness.call(command, std::move(args));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    run_input(harness, data, size);
    harness.check_folder_bound();
    return 0;
}
