#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// SQLite takes file names as UTF-8, and the module's messages are UTF-8. A
// path's plain string() and its char constructor use the system's narrow
// encoding instead, which on Windows is a code page, not UTF-8; these two
// convert explicitly. On Linux both are the bytes unchanged.
namespace varnholt {

inline std::string utf8_text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace varnholt
