#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The file that database name `db` ("sqlite:{file}") designates inside the
// configuration directory. Throws SqlFailure for another scheme or for a
// file part that is not one plain file name: a page must not be able to open
// or create files anywhere else, so subdirectories are not allowed either.
std::string database_file_name(std::string_view db);

// Whether Windows would read the plain file name `file` as something else:
// a name with a trailing dot or space (Windows drops them), a short name
// ("VARNHO~1.DB") that may stand for another file, or a device (CON, NUL,
// COM1 ... with or without an extension). Checked on Windows only; kept free
// of the platform so it is tested everywhere.
bool windows_reads_as_other(std::string_view file);

} // namespace varnholt
