#include "cache/bridge/StatementRunner.h"

#include "cache/bridge/ParameterBinding.h"
#include "cache/bridge/RowDecoding.h"
#include "cache/bridge/SqlErrors.h"

#include <cstdint>

namespace varnholt {
namespace {

// Leaves a cached statement reset with no bindings, so it holds no read
// snapshot and no pointers into the values (bound in place) once they go.
class StatementRun {
public:
    StatementRun(Connection& connection, sqlite3_stmt* statement)
        : m_connection(connection)
        , m_statement(statement)
    {
    }
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;
    ~StatementRun()
    {
        m_connection.end_run();
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

private:
    Connection& m_connection;
    sqlite3_stmt* m_statement;
};

enum class Outcome { Done, Empty, PreparedAgain, Full };

// Steps `query` to its end, handing each row to `on_row`.
template<typename OnRow>
Outcome step_once(Connection& connection, const std::string& query, const Json& values, OnRow& on_row)
{
    const Connection::Prepared prepared = connection.prepare(query);
    sqlite3_stmt* statement = prepared.get();
    if (!statement)
        return Outcome::Empty;
    StatementRun run(connection, statement);
    bind_parameters(statement, values);
    connection.begin_run();
    int rc;
    bool rows = false;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        rows = true;
        on_row(statement);
    }
    if (rc == SQLITE_DONE)
        return Outcome::Done;
    if (connection.prepared_again())
        return Outcome::PreparedAgain;
    // A read fills only temporary files, which folding the log cannot empty.
    if (!rows && !sqlite3_stmt_readonly(statement) && (sqlite3_errcode(connection.handle()) & 0xff) == SQLITE_FULL)
        return Outcome::Full;
    connection.fail();
}

// Runs `query`; false when the text holds no statement. A failed statement
// has changed nothing, so it may run again, within what is left of its time:
// - SQLite prepares a kept statement again only before its first step; that
//   is refused, and the text is prepared afresh, where it is measured. As
//   SQLite would, this goes on until the schema holds still (another
//   program on the same file may be changing it).
// - A full log is reused only after a checkpoint, which SQLite runs after a
//   commit, and no commit fits in a full log: it is folded once. (Inside the
//   page's own transaction there is nothing to fold, and the statement fails.)
template<typename OnRow>
bool step_all(Connection& connection, const std::string& query, const Json& values, OnRow on_row)
{
    const bool own_transaction = sqlite3_get_autocommit(connection.handle()) != 0;
    connection.start_statement();
    bool folded = false;
    for (;;) {
        const Outcome outcome = step_once(connection, query, values, on_row);
        if (outcome == Outcome::PreparedAgain) {
            connection.forget(query);
            connection.fail_if_out_of_time();
        } else if (outcome == Outcome::Full) {
            if (!own_transaction || folded)
                connection.fail();
            connection.fold_log();
            folded = true;
        } else {
            return outcome == Outcome::Done;
        }
    }
}

} // namespace

Json run_execute(Connection& connection, const std::string& query, const Json& values)
{
    sqlite3* db = connection.handle();
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE,
    // so a statement of another kind must not report it as its own.
    const sqlite3_int64 total_before = sqlite3_total_changes64(db);
    step_all(connection, query, values, [](sqlite3_stmt*) {});
    const sqlite3_int64 changes = sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
    return Json::array(
        { static_cast<std::int64_t>(changes), static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)) });
}

Json run_select(Connection& connection, const std::string& query, const Json& values, AnswerBudget::Share& share)
{
    Json rows = Json::array();
    std::vector<std::string> names;
    std::size_t names_size = 0;
    // The array's brackets.
    std::size_t answer_size = 2;
    step_all(connection, query, values, [&](sqlite3_stmt* statement) {
        if (rows.empty()) {
            names = column_names(statement);
            for (const std::string& name : names)
                names_size += json_string_size(name) + 2; // the colon, and a comma or the row's comma
        }
        if (rows.size() == kMaxSelectRows)
            throw SqlFailure(sql_errors::too_many_rows(kMaxSelectRows));
        // Measured before decoding, so an oversized row is never built.
        const RowSize row = measure_row(statement);
        answer_size += names_size + row.sent;
        if (answer_size > kMaxSelectBytes)
            throw SqlFailure(sql_errors::result_too_large(kMaxSelectBytes));
        if (!share.grow(names_size + row.held))
            throw SqlFailure(sql_errors::answers_in_flight(share.limit()));
        rows.push_back(decode_row(statement, names));
    });
    return rows;
}

} // namespace varnholt
