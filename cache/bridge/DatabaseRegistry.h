#pragma once

#include "cache/bridge/ConnectionPool.h"
#include "cache/bridge/FairSharedMutex.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// The open databases of the process by the exact name they were loaded
// under. Statements hold shared access for their whole run; a load takes
// exclusive access only to register, and the fair lock keeps statements that
// arrive after a waiting load behind it.
class DatabaseRegistry {
public:
    using Pools = std::map<std::string, std::unique_ptr<ConnectionPool>, std::less<>>;

    // Shared access, held while the object lives.
    class Reader {
    public:
        Reader(FairSharedMutex& lock, const Pools& pools);
        // The pool registered under `name`, or nullptr.
        ConnectionPool* find(std::string_view name) const;
        std::vector<std::string> names() const;

    private:
        std::shared_lock<FairSharedMutex> m_lock;
        const Pools& m_pools;
    };

    Reader read();
    // Registers `pool` under `name` with exclusive access and returns the pool
    // it replaces, for the caller to release once the access has ended.
    // Past `max_databases` names, a new one is refused (SqlFailure).
    std::unique_ptr<ConnectionPool> replace(
        std::string name, std::unique_ptr<ConnectionPool> pool, std::size_t max_databases);
    // Whether `name` could be registered now: it is registered already, or
    // fewer than `max_databases` are. An early answer for a load, which
    // registers much later.
    bool has_room_for(std::string_view name, std::size_t max_databases);
    // Interrupts every registered pool (ConnectionPool::interrupt) without
    // waiting for the statements that hold shared access.
    void interrupt_all();

private:
    FairSharedMutex m_lock;
    // Guards m_pools against the one change made to it (under exclusive
    // access too), so interrupting needs no place in the fair lock's queue.
    std::mutex m_change;
    Pools m_pools;
};

} // namespace varnholt
