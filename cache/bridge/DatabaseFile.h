#pragma once

#include <filesystem>

namespace varnholt {

// Makes `file` a database that a pool can open: creates it when missing and
// reads an existing one through. A file that is not a database or is corrupt
// would fail every later statement, so it is moved aside with its side files
// (never deleted), a fresh one takes its place, and one line on standard error
// says where the old one went. The file ends in write-ahead-log mode whatever
// its history (an empty file left by an interrupted first start included).
// Throws SqlFailure with the database error for any other failure.
void prepare_database_file(const std::filesystem::path& file);

} // namespace varnholt
