#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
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
#ifdef _WIN32
        // No mkdtemp: random names until one is new (create_directory makes
        // only a directory that did not exist).
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate = parent / (std::string(prefix) + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                m_path = candidate;
        }
        if (m_path.empty())
            throw std::runtime_error("no new temporary directory under " + parent.string());
#else
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
#endif
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }

private:
    static std::filesystem::path default_parent()
    {
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path m_path;
};

} // namespace varnholt::testing
