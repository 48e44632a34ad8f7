#include "host/app/Startup.h"

#include "cache/bridge/SqlModule.h"
#include "cache/vault/VaultModule.h"
#include "host/app/AppContext.h"
#include "host/app/MainWindowConfig.h"
#include "host/app/StartupErrors.h"
#include "host/app/StartupThread.h"
#include "host/dispatch/Dispatcher.h"
#include "host/dispatch/LaunchKey.h"
#include "host/dispatch/ModuleRegistry.h"
#include "host/opener/OpenerModule.h"
#include "host/platform/Directories.h"
#include "host/platform/SystemServices.h"
#include "host/platform/WindowShell.h"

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
    modules.add(make_opener_module(platform::make_system_url_opener()));
    modules.add(make_sql_module(platform::config_dir));
    modules.add(make_vault_module(platform::make_user_token_protector));
    return modules;
}

AppContext build_context_on_startup_thread(const ModuleRegistry& modules)
{
    std::optional<AppContext> context;
    try {
        run_on_startup_thread([&] { context.emplace(build_app_context(modules)); });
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

    AppContext context = build_context_on_startup_thread(modules);

    // The event loop and the command bridge. Connecting to the display is part
    // of building the loop, so a missing display fails here.
    std::unique_ptr<platform::WindowShell> shell;
    std::unique_ptr<Dispatcher> commands;
    try {
        shell = platform::create_window_shell();
        platform::prepare_token_protection();
        commands = std::make_unique<Dispatcher>(modules, context.grant, std::move(*key),
            [ui = shell.get()](std::function<void()> task) { ui->post_to_ui(std::move(task)); });
    } catch (...) {
        throw StartupFailure { startup_errors::application_failed(describe(std::current_exception())) };
    }

    try {
        // Inside: the system may fail to name the profile's folder, and that
        // is a start-up failure like any other.
        const platform::MainWindowSetup setup {
            context.main_window,
            context.icon,
            context.icon_sizes,
            context.content,
            platform::local_data_dir(),
            commands.get(),
        };
        shell->run(setup);
    } catch (...) {
        throw StartupFailure { startup_errors::window_failed(describe(std::current_exception())) };
    }
    // The window is gone: queued commands are dropped, parked ones are cut
    // short, and those still running finish before their modules go away.
    commands->close();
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
