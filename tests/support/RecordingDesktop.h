#pragma once

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace varnholt::testing {

// A private desktop whose default https handler only records the address it
// is started with and its environment, so no real browser is ever started.
class RecordingDesktop {
public:
    RecordingDesktop()
        : m_dir("varnholt-desktop")
    {
        const auto& root = m_dir.path();
        std::filesystem::create_directories(root / "data/applications");
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "cache");
        const auto script = root / "recorder.sh";
        // The environment first, so it is in place once the address is.
        std::ofstream(script) << "#!/bin/sh\nenv > '" << environment().string() << ".new' && mv '"
                              << environment().string() << ".new' '" << environment().string()
                              << "'\nprintf '%s\\n' \"$1\" >> '" << log().string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(root / "data/applications/recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n";
    }

    // Makes it this process's desktop: HOME and the per-user XDG folders
    // point into it. Call before GIO's first use, which reads them once per
    // process. The system's folders stay as they are unless the caller
    // changes them.
    void use() const
    {
        const auto& root = m_dir.path();
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }

    const std::filesystem::path& root() const { return m_dir.path(); }

    // The first address the handler was started with, if it has run yet.
    std::optional<std::string> first_opened() const
    {
        std::ifstream in(log());
        std::string line;
        if (std::getline(in, line))
            return line;
        return std::nullopt;
    }

    // Whether the handler has been started with `url`.
    bool has_opened(const std::string& url) const
    {
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line == url)
                return true;
        return false;
    }

    // The environment of the handler's latest start, a `NAME=value` line each.
    std::string latest_environment() const
    {
        std::ifstream in(environment());
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

private:
    std::filesystem::path environment() const { return m_dir.path() / "environment.txt"; }
    std::filesystem::path log() const { return m_dir.path() / "opened.txt"; }

    TempDir m_dir;
};

} // namespace varnholt::testing
