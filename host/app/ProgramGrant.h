#pragma once

#include "host/dispatch/CommandGrant.h"
#include "host/dispatch/ModuleRegistry.h"

#include <memory>
#include <string_view>

namespace varnholt {

// The URLs the `opener` module may open for the program's pages.
std::shared_ptr<const ModuleScope> opener_url_scope();

// This program's fixed grant: every command of every registered module to
// local pages of the window `window_label`, and the opener's URL scope.
CommandGrant program_grant(const ModuleRegistry& modules, std::string_view window_label);

} // namespace varnholt
