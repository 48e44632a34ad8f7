#pragma once

#include "cache/bridge/AnswerBudget.h"
#include "cache/bridge/ConnectionPool.h"
#include "cache/bridge/DatabaseRegistry.h"
#include "host/dispatch/Json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnholt {

// What the `sql` commands do, apart from decoding their arguments. Every
// failure is a SqlFailure carrying the page's message.
class SqlDatabases {
public:
    // How many names may be loaded; each keeps a file and its connections.
    static constexpr std::size_t kMaxDatabases = 8;
    // What a fresh database takes on disk: its first page, the log's header
    // and the log's shared memory.
    static constexpr std::int64_t kFreshDatabaseBytes = 64 * 1024;

    SqlDatabases(std::function<std::filesystem::path()> config_dir, PoolSettings settings = {});

    // Opens (creating if needed) the database `db` and registers it,
    // replacing a pool loaded earlier under the same name; answers `db`.
    std::string load(const std::string& db);
    Json execute(const std::string& db, const std::string& query, const Json& values);
    // The rows are charged to `share`, which must outlive them.
    Json select(const std::string& db, const std::string& query, const Json& values, AnswerBudget::Share& share);
    AnswerBudget& answers() { return m_answers; }
    // Closes the pool of `db`, or of every registered database.
    void close(const std::optional<std::string>& db);
    // Stops every running statement and refuses later ones, without waiting;
    // for the program's end.
    void interrupt();
    // Closes idle connections past their idle time or lifetime; answers when
    // the first idle connection left comes due, or nothing when none is idle.
    std::optional<Connection::Clock::time_point> reap_idle();

private:
    template<typename Run>
    Json run(const std::string& db, Run&& run);

    std::function<std::filesystem::path()> m_config_dir;
    PoolSettings m_settings;
    // Shared by every pool, so all names together (and what earlier runs
    // left) stay within the folder's bound; it outlives the pools.
    std::shared_ptr<DiskBudget> m_folder_disk;
    DatabaseRegistry m_registry;
    AnswerBudget m_answers { sql_limits::kMaxAnswerBytesInFlight };
};

} // namespace varnholt
