#pragma once

#include "app/AppIdentity.h"
#include "bridge/CommandGrant.h"
#include "content/ContentTable.h"
#include "platform/WindowShell.h"

namespace varnholt {

// What start-up fixes before the event loop runs; never changes afterwards.
struct AppContext {
    AppIdentity identity;
    platform::WindowConfig main_window;
    ContentTable content;
    CommandGrant grant;
    platform::WindowIcon icon;
};

// Throws when the embedded content or the grant is unusable.
AppContext build_app_context();

} // namespace varnholt
