/*
 * Wraps a SQLite connection and reports failed opens, prepares, binds, steps and execs as
 * DatabaseError. A Database prepares each Statement, which is bound, stepped and then read column
 * by column; a Transaction brackets work on the same connection between BEGIN and COMMIT. A
 * Statement keeps a plain pointer to the connection for its error messages, so it must not be used
 * after the Database is gone.
 */
#include "devbackend/src/Database.h"

namespace varnholt::devbackend {

namespace {

[[noreturn]] void fail(sqlite3* db)
{
    // The exception copies the message, so the text survives the connection being closed during
    // unwinding.
    throw DatabaseError(sqlite3_errmsg(db));
}

} // namespace

Statement::Statement(sqlite3* db, std::string_view sql)
    : m_db(db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        fail(db);
    }
    m_stmt.reset(raw);
}

Statement& Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before
    // step().
    if (sqlite3_bind_text(m_stmt.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(m_db);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_stmt.get(), index, value) != SQLITE_OK)
        fail(m_db);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value)
{
    if (value)
        return bind(index, std::string_view(*value));
    if (sqlite3_bind_null(m_stmt.get(), index) != SQLITE_OK)
        fail(m_db);
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes)
{
    if (sqlite3_bind_blob64(m_stmt.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db);
}

void Statement::run()
{
    while (step()) { }
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

std::string Statement::text(int column) const
{
    const auto* bytes = sqlite3_column_text(m_stmt.get(), column);
    if (!bytes)
        return {};
    // The byte count is asked for after sqlite3_column_text, which may convert the value; it also
    // keeps text with embedded NULs whole.
    return { reinterpret_cast<const char*>(bytes),
        static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), column)) };
}

std::optional<std::string> Statement::optional_text(int column) const
{
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const
{
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

Database::Database(const std::filesystem::path& file)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the check
    // and gets closed when the constructor throws.
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        if (!raw)
            throw DatabaseError(sqlite3_errstr(rc));
        fail(raw);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
}

void Database::exec(std::string_view sql)
{
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string copy = message ? message : sqlite3_errmsg(m_db.get());
        sqlite3_free(message);
        throw DatabaseError(copy);
    }
}

Transaction::Transaction(Database& db)
    : m_db(db)
{
    // Takes the write lock up front, so waiting for another writer happens here and not midway. If
    // this throws, the destructor does not run.
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        m_db.exec("ROLLBACK");
    } catch (const DatabaseError&) {
        // Nothing more can be done; SQLite has already undone a failed statement.
    }
}

void Transaction::commit()
{
    m_db.exec("COMMIT");
    // Set only after COMMIT succeeds; a failed one leaves the rollback to the destructor.
    m_done = true;
}

} // namespace varnholt::devbackend
