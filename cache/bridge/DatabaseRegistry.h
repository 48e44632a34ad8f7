#pragma once

#include "cache/bridge/ConnectionPool.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// The open databases of the process by the exact name they were loaded
// under. The map is locked only to look a name up or to change it; a
// statement holds its pool, not the registry, for its whole run, so a load
// or a close never waits on statements of other names, nor they on it. A
// replaced pool lives on until the statements still running on it end.
class DatabaseRegistry {
public:
    // The pool registered under `name`, or nullptr.
    std::shared_ptr<ConnectionPool> find(std::string_view name) const;
    std::vector<std::string> names() const;
    // Registers `pool` under `name` and returns the pool it replaces.
    // Past `max_databases` names, a new one is refused (SqlFailure).
    std::shared_ptr<ConnectionPool> replace(
        std::string name, std::shared_ptr<ConnectionPool> pool, std::size_t max_databases);
    // Whether `name` could be registered now: it is registered already, or
    // fewer than `max_databases` are. An early answer for a load, which
    // registers much later.
    bool has_room_for(std::string_view name, std::size_t max_databases) const;
    // Interrupts every registered pool (ConnectionPool::interrupt).
    void interrupt_all();

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> m_pools;
};

} // namespace varnholt
