/*
 * Remembers the environment variables this process sets for itself, so that launched programs can
 * start without them.
 */
#include "host/platform/linux/OwnEnvironment.h"

#include <mutex>
#include <set>
#include <string>

namespace varnholt::platform {

namespace {

struct OwnSettings {
    std::mutex mutex;
    std::set<std::string> names;
};

OwnSettings& own_settings()
{
    static OwnSettings settings;
    return settings;
}

} // namespace

void set_for_this_process(const char* name, const char* value)
{
    auto& settings = own_settings();
    const std::lock_guard lock(settings.mutex);
    // A variable already present, even empty, adds no name, so one set from outside still reaches
    // launched programs.
    if (g_getenv(name))
        return;
    g_setenv(name, value, TRUE);
    settings.names.insert(name);
}

LaunchContextPtr launch_context_without_own_settings()
{
    auto context = LaunchContextPtr::adopt(g_app_launch_context_new());
    auto& settings = own_settings();
    const std::lock_guard lock(settings.mutex);
    // Affects the context alone: this process keeps its values.
    for (const auto& name : settings.names)
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    return context;
}

} // namespace varnholt::platform
