/*
 * Pairs a list ordered by use with an index into it by SQL text, so lookup, reordering and
 * eviction need no scan; both must change together.
 */
#include "cache/bridge/StatementCache.h"

namespace varnholt {

StatementCache::StatementCache(std::size_t capacity)
    : m_capacity(capacity == 0 ? 1 : capacity)
{
}

sqlite3_stmt* StatementCache::find(std::string_view sql)
{
    auto found = m_index.find(sql);
    if (found == m_index.end())
        return nullptr;
    // Splicing relinks the node without moving it, so the iterator and key in the index stay
    // valid.
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second.get();
}

void StatementCache::erase(std::string_view sql)
{
    if (auto found = m_index.find(sql); found != m_index.end()) {
        const auto entry = found->second;
        // The index entry goes first, since its key views text the list node owns; eviction in
        // insert keeps the same order.
        m_index.erase(found);
        m_entries.erase(entry);
    }
}

sqlite3_stmt* StatementCache::insert(std::string sql, StatementPtr statement)
{
    erase(sql);
    if (m_entries.size() >= m_capacity) {
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    m_entries.emplace_front(std::move(sql), std::move(statement));
    // The key must view the stored text, as `sql` has been moved from.
    m_index.emplace(m_entries.front().first, m_entries.begin());
    return m_entries.front().second.get();
}

} // namespace varnholt
