#pragma once

#include <cstdint>
#include <filesystem>

namespace varnholt {

// Damaged databases moved aside are kept, never deleted for their own sake:
// the newest copy aside always stays. An older copy gives up its room only
// when a newer one has come since and the folder holds more than
// `keep_within` bytes (`folder_bytes` now): the oldest go first, each with its
// side files, until the folder is back within it or only the newest is left.
void give_room_from_older_copies_aside(
    const std::filesystem::path& dir, std::int64_t folder_bytes, std::int64_t keep_within);

} // namespace varnholt
