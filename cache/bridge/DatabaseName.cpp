#include "cache/bridge/DatabaseName.h"

#include "cache/bridge/SqlErrors.h"

namespace varnholt {

std::string database_file_name(std::string_view db)
{
    const std::size_t colon = db.find(':');
    if (colon == std::string_view::npos || db.substr(0, colon) != "sqlite")
        throw SqlFailure(sql_errors::invalid_connection_url(db));

    const std::string_view file = db.substr(colon + 1);
    // Separators of either platform, drive and stream colons, URI syntax
    // ('?', '%') and NUL all could make the name mean another place.
    const bool plain = !file.empty() && file != "." && file != ".."
        && file.find_first_of(std::string_view("/\\:?%\0", 6)) == std::string_view::npos;
    if (!plain)
        throw SqlFailure(sql_errors::unsafe_file_name(db));
    return std::string(file);
}

} // namespace varnholt
