#pragma once

#include "host/dispatch/CommandGrant.h"
#include "host/dispatch/ModuleRegistry.h"

#include <string_view>

namespace varnholt {

// This program's fixed grant: every command of every registered module to
// local pages of the window `window_label`, and each module's own scope.
CommandGrant program_grant(const ModuleRegistry& modules, std::string_view window_label);

} // namespace varnholt
