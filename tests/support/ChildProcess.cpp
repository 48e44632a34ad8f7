/*
 * Starts a program with posix_spawn and lets a test read its output through two pipes, one for
 * standard output and one for standard error. The constructor keeps the read ends, read_line()
 * buffers what arrives and hands it out line by line, and wait() polls for the end and stores the
 * exit status. That stored status also tells the destructor that the child is already reaped.
 * error_output() reads until end of file, so it belongs after wait(), the order run_to_end()
 * follows.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace varnholt::testing {

namespace {

// Both ends are closed unless handed over, so a start that fails leaks none.
class Pipe {
public:
    Pipe()
    {
        // Close-on-exec keeps the raw pipe ends out of started programs; the copies dup2 makes in
        // the child lack the flag and survive. A write end inherited elsewhere would hold back end
        // of file.
        if (pipe2(m_ends.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe()
    {
        for (int end : m_ends)
            if (end >= 0)
                close(end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int write_end() const { return m_ends[1]; }
    // The -1 left behind makes the destructor skip this end, which the caller must now close.
    int take_read_end() { return std::exchange(m_ends[0], -1); }

private:
    std::array<int, 2> m_ends { -1, -1 };
};

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& environment)
{
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);

    std::vector<char*> argv { const_cast<char*>(program.c_str()) };
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An environment that is given but empty still gets its terminating null, so the child then
    // starts with no variables instead of the test's own.
    if (environment) {
        for (const auto& entry : *environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    const int rc
        = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    // The write ends close with the pipes: the child holds its own copies.
    m_out_fd = out.take_read_end();
    m_err_fd = err.take_read_end();
}

ChildProcess::~ChildProcess()
{
    // A stored status means wait() has reaped the child and its pid may belong to another process
    // by now, so it must not be signalled.
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_out_fd);
    close(m_err_fd);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read may bring several lines: after "a\nb\nc" the first call returns "a", the next
        // returns "b" without reading, and "c" waits for its newline.
        if (const auto end = m_out_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_out_buffer.substr(0, end);
            m_out_buffer.erase(0, end + 1);
            return line;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p { m_out_fd, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(m_out_fd, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        m_out_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::send_signal(int signal)
{
    kill(m_pid, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

std::string ChildProcess::error_output()
{
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = read(m_err_fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

std::pair<int, std::string> run_to_end(const std::string& program, const std::vector<std::string>& args)
{
    ChildProcess child(program, args);
    const auto status = child.wait(std::chrono::seconds(30));
    // The throw destroys the child object, which kills and reaps the program.
    if (!status)
        throw std::runtime_error(program + " did not end");
    return { *status, child.error_output() };
}

} // namespace varnholt::testing
