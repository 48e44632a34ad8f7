#include "app/Startup.h"

#include "app/AppContext.h"
#include "app/StartupErrors.h"
#include "app/StartupThread.h"
#include "bridge/Dispatcher.h"
#include "bridge/LaunchKey.h"
#include "bridge/ModuleRegistry.h"
#include "content/ContentRequest.h"
#include "opener/OpenerModule.h"
#include "platform/Directories.h"
#include "platform/WindowShell.h"
#include "SqlModule.h"
#include "VaultModule.h"

#include <iostream>
#include <memory>
#include <optional>

namespace varnholt {

namespace {

// Thrown inside start-up with the exact line to print.
struct StartupFailure {
    std::string message;
};

std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

ModuleRegistry register_modules()
{
    ModuleRegistry modules;
    modules.add(make_opener_module());
    modules.add(make_sql_module(platform::config_dir));
    modules.add(make_vault_module());
    return modules;
}

AppContext build_context_on_startup_thread()
{
    std::optional<AppContext> context;
    try {
        run_on_startup_thread([&] { context.emplace(build_app_context()); });
    } catch (const StartupThreadError& error) {
        throw StartupFailure { error.what() };
    } catch (...) {
        throw StartupFailure { startup_errors::context_failed(describe(std::current_exception())) };
    }
    return std::move(*context);
}

int run()
{
    // The launch key exists before anything that could hand it to a page.
    std::optional<LaunchKey> key;
    ModuleRegistry modules;
    try {
        key.emplace(LaunchKey::generate());
        modules = register_modules();
    } catch (...) {
        throw StartupFailure { startup_errors::application_failed(describe(std::current_exception())) };
    }

    AppContext context = build_context_on_startup_thread();

    // The event loop and the command bridge. Connecting to the display is part
    // of building the loop, so a missing display fails here.
    std::unique_ptr<platform::WindowShell> shell;
    std::unique_ptr<Dispatcher> commands;
    try {
        shell = platform::create_window_shell();
        commands = std::make_unique<Dispatcher>(modules, context.grant, std::move(*key),
            [ui = shell.get()](std::function<void()> task) { ui->post_to_ui(std::move(task)); });
    } catch (...) {
        throw StartupFailure { startup_errors::application_failed(describe(std::current_exception())) };
    }

    platform::MainWindowSetup setup {
        context.main_window,
        context.icon,
        [&table = context.content](std::string_view address) { return answer_content_request(table, address); },
        platform::local_data_dir(),
        commands.get(),
    };
    try {
        shell->run(setup);
    } catch (...) {
        throw StartupFailure { startup_errors::window_failed(describe(std::current_exception())) };
    }
    // Commands still running finish before their modules go away.
    commands.reset();
    return 0;
}

} // namespace

int run_host()
{
    try {
        return run();
    } catch (const StartupFailure& failure) {
        std::cerr << failure.message << std::endl;
        return startup_errors::kExitStatus;
    }
}

} // namespace varnholt
