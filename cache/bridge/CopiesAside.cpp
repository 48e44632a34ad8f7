/*
 * Frees room in a folder of databases by deleting old copies of damaged ones. The folder is listed
 * once, each file name is parsed into the copy it belongs to, and files are grouped so that a copy
 * and its side files count and go together. Groups are then removed oldest first, with the
 * caller's byte total lowered by each group's size rather than measured again.
 */
#include "cache/bridge/CopiesAside.h"

#include "cache/bridge/SqlErrors.h"
#include "cache/bridge/Utf8Path.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace varnholt {
namespace {

// The name a damaged file is moved to: "<name>.damaged-<UTC stamp>", with
// "-<n>" when that was taken; its side files add "-wal", "-shm", "-journal".
constexpr std::string_view kAsideMark = ".damaged-";
constexpr std::size_t kStampLength = 16; // 20250102T030405Z

struct CopyAside {
    std::string stamp;
    unsigned long n = 0;
    std::vector<std::filesystem::path> files;
    std::int64_t bytes = 0;

    // The stamp has a fixed width with the largest unit first, so text order is time order; n
    // compares as a number, so -10 comes after -2.
    auto order() const { return std::tie(stamp, n); }
};

// The copy a file in the folder belongs to, by the copy's own name, or
// nothing for a file that is no copy aside.
std::optional<std::pair<std::string, CopyAside>> copy_of(std::string_view file_name)
{
    // The last mark counts, since the database's own name may contain the same text.
    const std::size_t mark = file_name.rfind(kAsideMark);
    if (mark == std::string_view::npos || file_name.size() < mark + kAsideMark.size() + kStampLength)
        return std::nullopt;
    const std::size_t stamp_at = mark + kAsideMark.size();
    CopyAside copy;
    copy.stamp = std::string(file_name.substr(stamp_at, kStampLength));
    std::string_view rest = file_name.substr(stamp_at + kStampLength);
    // For a.db.damaged-20250102T030405Z-2-wal the rest is -2-wal here, then -2, so n becomes 2 and
    // the copy's name ends before -wal, the same as for its main file.
    for (const std::string_view side : { "-wal", "-shm", "-journal" })
        if (rest.ends_with(side)) {
            rest.remove_suffix(side.size());
            break;
        }
    if (!rest.empty()) {
        // A lone dash leaves from_chars no digits, which it reports as an error, so such a name is
        // no copy.
        const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), copy.n);
        if (rest.front() != '-' || error != std::errc() || end != rest.data() + rest.size())
            return std::nullopt;
    }
    const std::size_t name_end = stamp_at + kStampLength + rest.size();
    return std::pair { std::string(file_name.substr(0, name_end)), std::move(copy) };
}

} // namespace

void give_room_from_older_copies_aside(
    const std::filesystem::path& dir, std::int64_t folder_bytes, std::int64_t keep_within)
{
    if (folder_bytes <= keep_within)
        return;
    std::map<std::string, CopyAside> copies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored))
            continue;
        auto found = copy_of(utf8_text(entry.path().filename()));
        if (!found)
            continue;
        CopyAside& copy = copies.try_emplace(found->first, std::move(found->second)).first->second;
        copy.files.push_back(entry.path());
        copy.bytes += static_cast<std::int64_t>(entry.file_size(ignored));
    }
    std::vector<CopyAside*> oldest_first;
    for (auto& [name, copy] : copies)
        oldest_first.push_back(&copy);
    std::sort(oldest_first.begin(), oldest_first.end(),
        [](const CopyAside* a, const CopyAside* b) { return a->order() < b->order(); });
    // One copy stays for the whole folder, not one for each database.
    if (!oldest_first.empty())
        oldest_first.pop_back(); // the newest stays
    for (const CopyAside* copy : oldest_first) {
        if (folder_bytes <= keep_within)
            break;
        for (const auto& file : copy->files) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        folder_bytes -= copy->bytes;
        std::cerr << sql_errors::older_copy_removed(utf8_text(copy->files.front())) << std::endl;
    }
}

} // namespace varnholt
