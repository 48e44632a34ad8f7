#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnholt::testing {

// The executable under test as a child process with its output on pipes.
class ChildProcess {
public:
    // Starts `program` with `args`, in `environment` ("NAME=value" entries)
    // when one is given and in the test's own otherwise.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ~ChildProcess(); // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output, or nothing after `timeout` or at its end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    pid_t pid() const { return m_pid; }
    void send_signal(int signal);
    // The exit status once the child has ended (128 + the signal when one
    // ended it), or nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Everything written to standard error (call after wait()).
    std::string error_output();

private:
    pid_t m_pid = -1;
    int m_out_fd = -1;
    int m_err_fd = -1;
    std::string m_out_buffer;
    std::optional<int> m_status;
};

// Runs the program to its end and returns its exit status and standard error.
std::pair<int, std::string> run_to_end(const std::string& program, const std::vector<std::string>& args);

} // namespace varnholt::testing
