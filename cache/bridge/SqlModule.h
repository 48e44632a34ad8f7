#pragma once

#include "cache/bridge/ConnectionPool.h"
#include "host/dispatch/CommandModule.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace varnholt {

// The module closes each idle connection when its idle time is up; with
// none idle, it looks again after the idle time or this interval, whichever
// is longer.
inline constexpr std::chrono::milliseconds kReapInterval = std::chrono::seconds(15);

// The host's database module `sql` (`load`, `execute`, `select`, `close`).
// `config_dir` names the per-user configuration directory; it is asked on each
// load so a failure to determine it fails that call, not start-up. Tests and
// benchmarks pass other pool settings.
// Destroying the module closes every pool, waiting for statements in flight.
std::unique_ptr<CommandModule> make_sql_module(std::function<std::filesystem::path()> config_dir,
    PoolSettings settings = {}, std::chrono::milliseconds reap_interval = kReapInterval);

} // namespace varnholt
