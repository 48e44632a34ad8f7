#pragma once

#include "host/app/AppIdentity.h"
#include "host/dispatch/CommandGrant.h"
#include "host/dispatch/ModuleRegistry.h"
#include "host/platform/WindowShell.h"

namespace varnholt {

// What start-up fixes before the event loop runs; never changes afterwards.
struct AppContext {
    AppIdentity identity;
    platform::WindowConfig main_window;
    // Serves the embedded content at the content origin.
    platform::ContentHandler content;
    CommandGrant grant;
    platform::WindowIcon icon;
    std::vector<platform::WindowIcon> icon_sizes;
};

// Throws when the embedded content or the grant is unusable. The grant admits
// the main window to the commands of `modules`.
AppContext build_app_context(const ModuleRegistry& modules);

} // namespace varnholt
