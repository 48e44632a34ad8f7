// Speaks JSON lines: prints the launch key first, then reads one call per
// line and prints one answer line per executed call, as each command finishes.

#include "cache/bridge/SqlModule.h"
#include "cache/vault/VaultModule.h"
#include "host/app/ProgramGrant.h"
#include "host/dispatch/Dispatcher.h"
#include "host/opener/OpenerModule.h"
#include "host/platform/Directories.h"
#include "host/platform/SystemServices.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using varnholt::Json;

namespace {

std::mutex output_mutex;

void write_line(const Json& line)
{
    std::lock_guard lock(output_mutex);
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

std::string text_member(const Json& call, const char* name, const char* fallback)
{
    auto it = call.find(name);
    return it != call.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<varnholt::Call> parse_call(const Json& line)
{
    if (!line.is_object())
        return std::nullopt;
    varnholt::Call call;
    call.command = text_member(line, "cmd", "");
    call.key = text_member(line, "key", "");
    auto args = line.find("args");
    call.args = args == line.end() ? Json::object() : *args;
    // "local" stands for the host's own pages; anything else is the address
    // of a remote page.
    std::string origin = text_member(line, "origin", "local");
    call.source.local = origin == "local";
    if (!call.source.local)
        call.source.page_url = origin;
    call.source.window_label = text_member(line, "window", "main");
    return call;
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    // Reading must not flush std::cout from this thread while workers write answers.
    std::cin.tie(nullptr);

    varnholt::ModuleRegistry modules;
    modules.add(varnholt::make_opener_module(varnholt::platform::make_system_url_opener()));
    modules.add(varnholt::make_sql_module(&varnholt::platform::config_dir));
    modules.add(varnholt::make_vault_module(varnholt::platform::make_user_token_protector));

    {
        // Answers are written from the worker that finished the command, so
        // they appear in completion order.
        varnholt::Dispatcher dispatcher(modules, varnholt::program_grant(modules, "main"),
            varnholt::LaunchKey::generate(), [](std::function<void()> task) { task(); });
        write_line(Json { { "key", dispatcher.launch_key().text() } });

        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            Json line = Json::parse(text, nullptr, false);
            auto call = parse_call(line);
            if (!call) {
                std::cerr << "bridge-harness: not a call line: " << text << '\n';
                continue;
            }
            Json id = line.contains("id") ? line["id"] : Json();
            dispatcher.dispatch(std::move(*call), [id](const varnholt::Answer& answer) {
                write_line(Json { { "id", id }, { answer.ok ? "ok" : "err", answer.value } });
            });
        }
        // Leaving the scope waits for every command still running.
    }
    return 0;
}
