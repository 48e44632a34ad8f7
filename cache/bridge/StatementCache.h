#pragma once

#include "cache/bridge/SqliteHandles.h"

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varnholt {

// Prepared statements of one connection by exact SQL text, keeping the most
// recently used `capacity` ones so fixed statements compile once.
class StatementCache {
public:
    // A capacity of 0 is taken as 1: the statement being run must stay alive.
    explicit StatementCache(std::size_t capacity);
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement cached for `sql`, now the most recent, or nullptr.
    sqlite3_stmt* find(std::string_view sql);
    // Caches `statement` as the most recent, finalising the least recent one
    // when the cache is full.
    sqlite3_stmt* insert(std::string sql, StatementPtr statement);
    // Finalises the statement cached for `sql`, if any.
    void erase(std::string_view sql);

    std::size_t size() const { return m_entries.size(); }

private:
    using Entry = std::pair<std::string, StatementPtr>;

    std::size_t m_capacity;
    std::list<Entry> m_entries; // most recent first
    // Keys view the texts held by m_entries; list nodes never move.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

} // namespace varnholt
