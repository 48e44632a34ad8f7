#include "cache/bridge/DatabaseRegistry.h"

#include "cache/bridge/SqlErrors.h"

#include <mutex>

namespace varnholt {

DatabaseRegistry::Reader::Reader(FairSharedMutex& lock, const Pools& pools)
    : m_lock(lock)
    , m_pools(pools)
{
}

ConnectionPool* DatabaseRegistry::Reader::find(std::string_view name) const
{
    auto found = m_pools.find(name);
    return found == m_pools.end() ? nullptr : found->second.get();
}

std::vector<std::string> DatabaseRegistry::Reader::names() const
{
    std::vector<std::string> result;
    for (const auto& entry : m_pools)
        result.push_back(entry.first);
    return result;
}

DatabaseRegistry::Reader DatabaseRegistry::read()
{
    return Reader(m_lock, m_pools);
}

std::unique_ptr<ConnectionPool> DatabaseRegistry::replace(
    std::string name, std::unique_ptr<ConnectionPool> pool, std::size_t max_databases)
{
    std::lock_guard exclusive(m_lock);
    std::lock_guard change(m_change);
    if (!m_pools.contains(name) && m_pools.size() >= max_databases)
        throw SqlFailure(sql_errors::too_many_databases(max_databases));
    auto& slot = m_pools[std::move(name)];
    std::swap(slot, pool);
    return pool;
}

bool DatabaseRegistry::has_room_for(std::string_view name, std::size_t max_databases)
{
    std::lock_guard change(m_change);
    return m_pools.find(name) != m_pools.end() || m_pools.size() < max_databases;
}

void DatabaseRegistry::interrupt_all()
{
    std::lock_guard change(m_change);
    for (const auto& entry : m_pools)
        entry.second->interrupt();
}

} // namespace varnholt
