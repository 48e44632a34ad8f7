#include "cache/bridge/SqlDatabases.h"

#include "cache/bridge/CopiesAside.h"
#include "cache/bridge/DatabaseFile.h"
#include "cache/bridge/DatabaseName.h"
#include "cache/bridge/SqlErrors.h"
#include "cache/bridge/StatementRunner.h"
#include "cache/bridge/Utf8Path.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace varnholt {
namespace {

void keep_to_owner(const std::filesystem::path& path, std::error_code& error)
{
    using std::filesystem::perms;
    std::filesystem::permissions(
        path, perms::group_all | perms::others_all, std::filesystem::perm_options::remove, error);
}

std::filesystem::path prepared_config_dir(const std::function<std::filesystem::path()>& config_dir)
{
    std::filesystem::path dir;
    try {
        dir = config_dir();
    } catch (const std::exception& error) {
        throw SqlFailure(sql_errors::config_dir_unknown(error.what()));
    }
    if (dir.empty())
        throw SqlFailure(sql_errors::config_dir_unknown("no directory"));
    // Folders made here hold the user's session: theirs alone.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto folder = dir; !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    std::filesystem::create_directories(dir, error);
    if (error)
        throw SqlFailure(sql_errors::config_dir_not_created(utf8_text(dir), error.message()));
    for (const auto& folder : missing) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        if (error)
            throw SqlFailure(sql_errors::config_dir_not_created(utf8_text(folder), error.message()));
    }
    // A folder left by an older version (or made by hand) may still be open
    // to others; it is tightened at every load, not only when made here.
    keep_to_owner(dir, error);
    if (error)
        throw SqlFailure(sql_errors::config_dir_not_created(utf8_text(dir), error.message()));
    return dir;
}

// The database and whichever side files exist lose every bit for group and
// others, however old they are.
void keep_database_to_owner(const std::filesystem::path& file)
{
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        std::filesystem::path path = file;
        path += suffix;
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue;
        keep_to_owner(path, error);
        if (error)
            throw SqlFailure(sql_errors::database(SQLITE_PERM, error.message()));
    }
}

} // namespace

SqlDatabases::SqlDatabases(std::function<std::filesystem::path()> config_dir, PoolSettings settings)
    : m_config_dir(std::move(config_dir))
    , m_settings(settings)
    , m_folder_disk(std::make_shared<DiskBudget>(settings.max_folder_bytes, DiskBudget::Counts::every_file))
{
}

std::string SqlDatabases::load(const std::string& db)
{
    const std::string file_name = database_file_name(db);
    // Before any file is made for it.
    if (!m_registry.has_room_for(db, kMaxDatabases))
        throw SqlFailure(sql_errors::too_many_databases(kMaxDatabases));
    const std::filesystem::path file = prepared_config_dir(m_config_dir) / utf8_path(file_name);

    // A new name's fresh file is made outside any connection: it must fit.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) {
        m_folder_disk->count_folder(file.parent_path());
        if (m_folder_disk->used() + kFreshDatabaseBytes > m_folder_disk->limit())
            throw SqlFailure(sql_errors::database(SQLITE_FULL, sqlite3_errstr(SQLITE_FULL)));
    }
    prepare_database_file(file);
    keep_database_to_owner(file);
    // A database just moved aside leaves a fresh file the room of its log at
    // least, beside the newest copy aside.
    m_folder_disk->count_folder(file.parent_path());
    const std::int64_t keep_within
        = m_settings.max_folder_bytes - sql_limits::log_and_temp_bytes(m_settings.max_database_bytes);
    if (m_folder_disk->used() > keep_within) {
        give_room_from_older_copies_aside(file.parent_path(), m_folder_disk->used(), keep_within);
        m_folder_disk->count_folder(file.parent_path());
    }

    auto pool = std::make_shared<ConnectionPool>(file, m_settings, m_folder_disk);
    // Proves the file opens before anything is registered.
    pool->acquire();

    // The replaced pool closes once the statements still running on it end.
    m_registry.replace(db, std::move(pool), kMaxDatabases);
    return db;
}

template<typename Run>
Json SqlDatabases::run(const std::string& db, Run&& run)
{
    const std::shared_ptr<ConnectionPool> pool = m_registry.find(db);
    if (!pool)
        throw SqlFailure(sql_errors::not_loaded(db));
    ConnectionPool::Lease connection = pool->acquire();
    Json answer = run(*connection);
    connection->fold_log_after_delete();
    return answer;
}

Json SqlDatabases::execute(const std::string& db, const std::string& query, const Json& values)
{
    return run(db, [&](Connection& connection) { return run_execute(connection, query, values); });
}

Json SqlDatabases::select(
    const std::string& db, const std::string& query, const Json& values, AnswerBudget::Share& share)
{
    return run(db, [&](Connection& connection) { return run_select(connection, query, values, share); });
}

void SqlDatabases::close(const std::optional<std::string>& db)
{
    const std::vector<std::string> names = db ? std::vector<std::string> { *db } : m_registry.names();
    for (const std::string& name : names) {
        const std::shared_ptr<ConnectionPool> pool = m_registry.find(name);
        if (!pool)
            throw SqlFailure(sql_errors::not_loaded(name));
        pool->close();
    }
}

void SqlDatabases::interrupt()
{
    m_registry.interrupt_all();
}

std::optional<Connection::Clock::time_point> SqlDatabases::reap_idle()
{
    std::optional<Connection::Clock::time_point> next_due;
    for (const std::string& name : m_registry.names())
        if (const auto pool = m_registry.find(name); const auto due = pool ? pool->reap() : std::nullopt)
            next_due = next_due ? std::min(*next_due, *due) : *due;
    return next_due;
}

} // namespace varnholt
