#include "cache/bridge/StatementRunner.h"

#include "cache/bridge/ParameterBinding.h"
#include "cache/bridge/RowDecoding.h"

#include "cache/bridge/SqlErrors.h"

#include <cstdint>

namespace varnholt {
namespace {

// Leaves a cached statement reset with no bindings, so it holds no read
// snapshot and no copies of the values while it waits in the cache.
class StatementRun {
public:
    explicit StatementRun(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;
    ~StatementRun()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

private:
    sqlite3_stmt* m_statement;
};

} // namespace

Json run_execute(Connection& connection, const std::string& query, const Json& values)
{
    sqlite3* db = connection.handle();
    const Connection::Prepared prepared = connection.prepare(query);
    sqlite3_stmt* statement = prepared.get();
    if (!statement)
        return Json::array({ 0, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)) });

    StatementRun run(statement);
    bind_parameters(statement, values);
    connection.start_statement();
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE,
    // so a statement of another kind must not report it as its own.
    const sqlite3_int64 total_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE)
        connection.fail();
    const sqlite3_int64 changes = sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
    return Json::array(
        { static_cast<std::int64_t>(changes), static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)) });
}

Json run_select(Connection& connection, const std::string& query, const Json& values)
{
    Json rows = Json::array();
    const Connection::Prepared prepared = connection.prepare(query);
    sqlite3_stmt* statement = prepared.get();
    if (!statement)
        return rows;

    StatementRun run(statement);
    bind_parameters(statement, values);
    connection.start_statement();
    std::vector<std::string> names;
    std::size_t names_size = 0;
    std::size_t answer_size = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (rows.empty()) {
            names = column_names(statement);
            for (const std::string& name : names)
                names_size += name.size() + 4;
        }
        if (rows.size() == kMaxSelectRows)
            throw SqlFailure(sql_errors::too_many_rows(kMaxSelectRows));
        // Measured before decoding, so an oversized row is never built.
        answer_size += names_size + encoded_row_size(statement);
        if (answer_size > kMaxSelectBytes)
            throw SqlFailure(sql_errors::result_too_large(kMaxSelectBytes));
        rows.push_back(decode_row(statement, names));
    }
    if (rc != SQLITE_DONE)
        connection.fail();
    return rows;
}

} // namespace varnholt
