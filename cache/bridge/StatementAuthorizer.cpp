#include "cache/bridge/StatementAuthorizer.h"

#include <cstddef>

namespace varnholt {
namespace {

// What the page may still ask of SQLite by pragma: reading and keeping its
// own schema's facts. Everything else (file names, journal and sync
// settings, schema writing) is the host's alone.
constexpr const char* kAllowedPragmas[] = { "foreign_keys", "user_version", "table_info", "table_xinfo", "index_list",
    "index_info", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check", "data_version" };

// Functions whose work is at most in step with the bytes they are given
// (values are at most 16 MiB). Left out are those that grow faster: LIKE,
// GLOB, instr, replace and trim with a set compare every position with a
// whole pattern; json_patch merges objects key by key; printf and format
// fill a width one character at a time past the length bound; the JSON path
// functions search a document once per path step. The console's own
// statements call none.
constexpr const char* kLinearFunctions[] = { "abs", "avg", "changes", "char", "coalesce", "count", "current_date",
    "current_time", "current_timestamp", "date", "datetime", "group_concat", "hex", "ifnull", "iif", "json",
    "json_array", "json_group_array", "json_group_object", "json_object", "json_quote", "json_valid", "julianday",
    "last_insert_rowid", "length", "likelihood", "likely", "lower", "max", "min", "nullif", "quote", "random",
    "randomblob", "round", "sign", "strftime", "substr", "substring", "sum", "time", "total", "total_changes", "typeof",
    "unicode", "unixepoch", "unlikely", "upper", "zeroblob" };

template<std::size_t N>
bool listed(const char* const (&names)[N], const char* name)
{
    if (!name)
        return false;
    for (const char* allowed : names)
        if (sqlite3_stricmp(name, allowed) == 0)
            return true;
    return false;
}

bool pragma_allowed(const char* name, const char* value)
{
    // Reading the journal mode is harmless; changing it is not.
    if (name && sqlite3_stricmp(name, "journal_mode") == 0)
        return value == nullptr;
    return listed(kAllowedPragmas, name);
}

} // namespace

void StatementAuthorizer::install(sqlite3* db)
{
    sqlite3_set_authorizer(db, callback, this);
}

void StatementAuthorizer::begin_prepare()
{
    m_phase = Phase::Preparing;
    m_pragma = false;
}

void StatementAuthorizer::end_prepare()
{
    m_phase = Phase::Idle;
}

void StatementAuthorizer::begin_run()
{
    m_phase = Phase::Running;
    m_refused_reprepare = false;
}

void StatementAuthorizer::end_run()
{
    m_phase = Phase::Idle;
}

int StatementAuthorizer::callback(
    void* self, int action, const char* first, const char* second, const char*, const char*)
{
    return static_cast<StatementAuthorizer*>(self)->decide(action, first, second);
}

int StatementAuthorizer::decide(int action, const char* first, const char* second)
{
    // A pragma's table-valued form prepares its pragma while it runs.
    if (m_phase == Phase::Running && action != SQLITE_PRAGMA) {
        m_refused_reprepare = true;
        return SQLITE_DENY;
    }
    switch (action) {
    // ATTACH is also how VACUUM INTO reaches another file. A trigger or view
    // planted once would outlive every reload of the page, and a virtual
    // table runs module code.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        return listed(kLinearFunctions, second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
        if (!pragma_allowed(first, second))
            return SQLITE_DENY;
        if (m_phase == Phase::Preparing)
            m_pragma = true;
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

} // namespace varnholt
