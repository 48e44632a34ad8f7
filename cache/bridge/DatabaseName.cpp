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

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool names_device(std::string_view base)
{
    for (std::string_view device : { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" })
        if (equal_ignoring_ascii_case(base, device))
            return true;
    // COM1 to COM9 and LPT1 to LPT9, also with a superscript 1, 2 or 3.
    if (base.size() < 4
        || !(
            equal_ignoring_ascii_case(base.substr(0, 3), "COM") || equal_ignoring_ascii_case(base.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = base.substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2"
        || number == "\xC2\xB3";
}

} // namespace

bool windows_reads_as_other(std::string_view file)
{
    if (file.empty())
        return false;
    if (file.back() == '.' || file.back() == ' ')
        return true;
    // Generated short names put a number after the tilde.
    for (std::size_t tilde = file.find('~'); tilde != std::string_view::npos; tilde = file.find('~', tilde + 1))
        if (tilde + 1 < file.size() && std::isdigit(static_cast<unsigned char>(file[tilde + 1])))
            return true;
    // A device keeps its meaning whatever extension follows, and spaces
    // before the extension are dropped.
    std::string_view base = file.substr(0, file.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    return names_device(base);
}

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
#ifdef _WIN32
    if (windows_reads_as_other(file))
        throw SqlFailure(sql_errors::reserved_file_name(db));
#endif
    return std::string(file);
}

} // namespace varnholt
