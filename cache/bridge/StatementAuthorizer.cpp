#include "cache/bridge/StatementAuthorizer.h"

#include <cstddef>
#include <string>

namespace varnholt {
namespace {

// What the page may still ask of SQLite by pragma: reading and keeping its
// own schema's facts. Everything else (file names, journal and sync
// settings, schema writing) is the host's alone.
constexpr const char* kAllowedPragmas[] = { "foreign_keys", "user_version", "table_info", "table_xinfo", "index_list",
    "index_info", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check", "data_version" };

// Functions whose work is at most in step with the bytes they are given,
// with their measured cost (see StatementAuthorizer::Function). Left out are
// those that grow faster: LIKE, GLOB, instr, replace and trim with a set
// compare every position with a whole pattern; json_patch merges objects key
// by key; printf and format fill a width one character at a time past the
// length bound; the JSON path functions search a document once per path
// step. The console's own statements call none of the costly ones.
// json and json_valid are left out too: a failed parse is not kept, and one
// call on a 16 MiB text takes more than a second. Figures: measured on a
// 16 MiB text of digits and on one of JSON that fails at its end, times 2.5.
constexpr StatementAuthorizer::Function kAdmittedFunctions[] = { { "abs", 40 }, { "avg", 100 }, { "changes", 20 },
    { "char", 60 }, { "coalesce", 20 }, { "count", 20 }, { "current_date", 20 }, { "current_time", 20 },
    { "current_timestamp", 20 }, { "date", 500 }, { "datetime", 60 }, { "group_concat", 300 }, { "hex", 150 },
    { "ifnull", 20 }, { "iif", 60 }, { "json_array", 650 }, { "json_group_array", 600 }, { "json_group_object", 600 },
    { "json_object", 320 }, { "json_quote", 350 }, { "julianday", 200 }, { "last_insert_rowid", 20 }, { "length", 40 },
    { "likelihood", 20 }, { "likely", 20 }, { "lower", 350 }, { "max", 40 }, { "min", 20 }, { "nullif", 20 },
    { "quote", 350 }, { "random", 20 }, { "randomblob", 150 }, { "round", 40 }, { "sign", 70 }, { "strftime", 180 },
    { "substr", 600 }, { "substring", 600 }, { "sum", 100 }, { "time", 320 }, { "total", 100 }, { "total_changes", 20 },
    { "typeof", 20 }, { "unicode", 30 }, { "unixepoch", 60 }, { "unlikely", 20 }, { "upper", 350 },
    { "zeroblob", 60 } };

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

bool same_name(std::string_view name, const char* other)
{
    return name.size() == std::char_traits<char>::length(other)
        && sqlite3_strnicmp(name.data(), other, static_cast<int>(name.size())) == 0;
}

bool pragma_allowed(const char* name, const char* value)
{
    // Reading the journal mode is harmless; changing it is not.
    if (name && sqlite3_stricmp(name, "journal_mode") == 0)
        return value == nullptr;
    return listed(kAllowedPragmas, name);
}

} // namespace

std::span<const StatementAuthorizer::Function> StatementAuthorizer::admitted_functions()
{
    return kAdmittedFunctions;
}

std::optional<int> StatementAuthorizer::cost_ms(std::string_view name)
{
    for (const Function& function : kAdmittedFunctions)
        if (same_name(name, function.name))
            return function.cost_ms;
    return std::nullopt;
}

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
    const int decision = decide_alone(action, first, second);
    // A pragma's table-valued form prepares its pragma while it runs. What
    // is refused anyway (VACUUM attaching its copy as it runs) is a refusal,
    // not a statement SQLite prepares again.
    if (m_phase == Phase::Running && action != SQLITE_PRAGMA && decision == SQLITE_OK) {
        m_refused_reprepare = true;
        return SQLITE_DENY;
    }
    return decision;
}

int StatementAuthorizer::decide_alone(int action, const char* first, const char* second)
{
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
        return second && cost_ms(second) ? SQLITE_OK : SQLITE_DENY;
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
