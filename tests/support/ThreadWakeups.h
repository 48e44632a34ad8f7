#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace varnholt::testing {

// How often the threads of this process other than the main one have slept
// and been woken since they started: a thread that idles well adds nothing.
inline long other_threads_wakeups()
{
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == std::to_string(getpid()))
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

} // namespace varnholt::testing
