/*
 * Maps database names to shared pools under one mutex. Pools are handed out as shared pointers, so
 * a caller can go on using one after the lock is released, even when another has taken its name.
 */
#include "cache/bridge/DatabaseRegistry.h"

#include "cache/bridge/SqlErrors.h"

namespace varnholt {

std::shared_ptr<ConnectionPool> DatabaseRegistry::find(std::string_view name) const
{
    std::lock_guard lock(m_lock);
    auto found = m_pools.find(name);
    return found == m_pools.end() ? nullptr : found->second;
}

std::vector<std::string> DatabaseRegistry::names() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> result;
    for (const auto& entry : m_pools)
        result.push_back(entry.first);
    return result;
}

std::shared_ptr<ConnectionPool> DatabaseRegistry::replace(
    std::string name, std::shared_ptr<ConnectionPool> pool, std::size_t max_databases)
{
    std::lock_guard lock(m_lock);
    if (!m_pools.contains(name) && m_pools.size() >= max_databases)
        throw SqlFailure(sql_errors::too_many_databases(max_databases));
    // After the swap the parameter holds the old pool, or null for a new name. Returning it keeps
    // its destructor, which waits for leases, from running under the lock.
    auto& slot = m_pools[std::move(name)];
    std::swap(slot, pool);
    return pool;
}

bool DatabaseRegistry::has_room_for(std::string_view name, std::size_t max_databases) const
{
    std::lock_guard lock(m_lock);
    return m_pools.find(name) != m_pools.end() || m_pools.size() < max_databases;
}

void DatabaseRegistry::interrupt_all()
{
    std::lock_guard lock(m_lock);
    for (const auto& entry : m_pools)
        entry.second->interrupt();
}

} // namespace varnholt
