#include "cache/bridge/DatabaseName.h"

#include "cache/bridge/SqlErrors.h"

#include <algorithm>
#include <cctype>

namespace varnholt {

namespace {

// SQLite's own side files of another database: writing one as a database
// would damage that database.
bool names_side_file(std::string_view file)
{
    for (std::string_view suffix :
        { std::string_view("-wal"), std::string_view("-shm"), std::string_view("-journal") }) {
        if (file.size() < suffix.size())
            continue;
        const std::string_view end = file.substr(file.size() - suffix.size());
        // Without regard to case, for file systems that have none.
        if (std::equal(end.begin(), end.end(), suffix.begin(),
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return true;
    }
    return false;
}

} // namespace

std::string database_file_name(std::string_view db)
{
    const std::size_t colon = db.find(':');
    if (colon == std::string_view::npos || db.substr(0, colon) != "sqlite")
        throw SqlFailure(sql_errors::invalid_connection_url(db));

    const std::string_view file = db.substr(colon + 1);
    // Separators of either platform, drive and stream colons, URI syntax
    // ('?', '%') and NUL all could make the name mean another place.
    const bool plain = !file.empty() && file != "." && file != ".."
        && file.find_first_of(std::string_view("/\\:?%\0", 6)) == std::string_view::npos && !names_side_file(file);
    if (!plain)
        throw SqlFailure(sql_errors::unsafe_file_name(db));
    return std::string(file);
}

} // namespace varnholt
