#pragma once

#include "cache/bridge/ConnectionPool.h"
#include "cache/bridge/SqlModule.h"

#include <chrono>

namespace varnholt {

// How often idle and aged connections are looked for; an idle connection
// closes within this much after its idle time is up.
inline constexpr std::chrono::milliseconds kReapInterval = std::chrono::seconds(15);

// The module with other pool settings, for tests and benchmarks.
std::unique_ptr<CommandModule> make_sql_module(std::function<std::filesystem::path()> config_dir, PoolSettings settings,
    std::chrono::milliseconds reap_interval = kReapInterval);

} // namespace varnholt
