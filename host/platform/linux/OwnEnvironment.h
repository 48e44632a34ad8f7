#pragma once

#include "host/platform/linux/GlibPtr.h"

#include <gio/gio.h>

namespace varnholt::platform {

// Environment variables the program sets to tune its own libraries (the web
// engine reads its settings from the environment). They are for this process
// alone: programs it starts for the operator get the environment the
// operator started it with.

// Sets `name` to `value` unless the operator has set it already; an
// operator's own value wins and is passed on as it was.
void set_for_this_process(const char* name, const char* value);

// A launch context that removes, for the program it starts, each variable
// set_for_this_process() set.
using LaunchContextPtr = GlibPtr<GAppLaunchContext, g_object_unref>;
LaunchContextPtr launch_context_without_own_settings();

} // namespace varnholt::platform
