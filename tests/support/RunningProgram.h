#pragma once

// A program started as a user starts it, in a throw-away home, with its
// standard error captured. Shared by the tests of the built and the packaged
// program.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace varnholt::testing {

// A throw-away home for the program's per-user XDG folders.
using TempHome = TempDir;

class RunningProgram {
public:
    // Starts `program` with `arguments`, without the variables named in
    // `unset`, and with the XDG directories inside `home`.
    RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::string>& unset, const TempHome& home)
        : m_child(program, arguments, environment(unset, home))
    {
    }

    pid_t pid() const { return m_child.pid(); }

    // The exit status, or nothing if the program is still running at `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) { return m_child.wait(limit); }

    // All it wrote to standard error; call after it has exited.
    std::string error_output() { return m_child.error_output(); }

private:
    static std::vector<std::string> environment(const std::vector<std::string>& unset, const TempHome& home)
    {
        std::vector<std::string> env;
        for (char** item = environ; *item; ++item) {
            const std::string entry = *item;
            const auto name = entry.substr(0, entry.find('='));
            if (std::find(unset.begin(), unset.end(), name) == unset.end() && !name.starts_with("XDG_"))
                env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
        // No accessibility bus: GTK's bridge to one (where the system has it)
        // would start a bus per display inside the first program's home,
        // which the next program's web view sandbox then fails to reach.
        env.push_back("NO_AT_BRIDGE=1");
        return env;
    }

    ChildProcess m_child;
};

} // namespace varnholt::testing
