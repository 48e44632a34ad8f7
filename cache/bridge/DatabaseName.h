#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The file that database name `db` ("sqlite:{file}") designates inside the
// configuration directory. Throws SqlFailure for another scheme or for a
// file part that is not one plain file name: a page must not be able to open
// or create files anywhere else, so subdirectories are not allowed either.
std::string database_file_name(std::string_view db);

} // namespace varnholt
