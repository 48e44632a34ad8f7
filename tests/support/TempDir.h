#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnholt::testing {

// A fresh directory named `<prefix>-XXXXXX` under `parent` (the system's
// temporary directory unless given), removed with everything in it when the
// object goes. Header-only, so the separately built fuzz target can use it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "varnholt-test", const std::filesystem::path& parent = default_parent())
    {
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    static std::filesystem::path default_parent() { return std::filesystem::temp_directory_path(); }

    std::filesystem::path m_path;
};

} // namespace varnholt::testing
