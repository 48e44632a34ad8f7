#pragma once

#include "host/dispatch/CommandModule.h"

#include <memory>

namespace varnholt {

class UrlOpener;

// The `opener` module (`open_url` alone), opening through
// `opener`: the system's handlers in the program, a recorder in tests.
std::unique_ptr<CommandModule> make_opener_module(std::shared_ptr<UrlOpener> opener);

} // namespace varnholt
