#pragma once

#include "host/dispatch/CommandModule.h"

#include <memory>

namespace varnholt {

class UrlOpener;

// The `opener` module (`open_url` alone), opening through
// `opener`: the system's handlers in the program, a recorder in tests.
std::unique_ptr<CommandModule> make_opener_module(std::shared_ptr<UrlOpener> opener);

// The URLs the program's pages may have opened, the module's scope in the
// program's grant.
std::shared_ptr<const ModuleScope> opener_url_scope();

} // namespace varnholt
