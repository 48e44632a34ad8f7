#pragma once

#include "host/dispatch/CommandModule.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace varnholt {

// The host's database module `sql` (`load`, `execute`, `select`, `close`).
// `config_dir` names the per-user configuration directory; it is asked on each
// load so a failure to determine it fails that call, not start-up.
// Destroying the module closes every pool, waiting for statements in flight.
std::unique_ptr<CommandModule> make_sql_module(std::function<std::filesystem::path()> config_dir);

} // namespace varnholt
