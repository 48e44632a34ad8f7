#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::devbackend {

struct Options {
    int port = 0; // 0 picks a free port; the listening line names it
    std::filesystem::path database;
    bool seed_demo = false;
    // With the demo: this many more open errors and finished jobs, and the
    // status lists that many recent jobs, for trying the console at scale.
    int demo_size = 0;
    bool faults = false;
    bool help = false;
    // Pace of the job runner; tests shorten it with the hidden --job-step-ms.
    std::chrono::milliseconds job_step { 1500 };
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arguments without the program name. Throws UsageError.
Options parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

} // namespace varnholt::devbackend
