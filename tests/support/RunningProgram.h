#pragma once

// A program started as a user starts it, in a throw-away home, with its
// standard error captured. Shared by the tests of the built and the packaged
// program.
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

        std::vector<std::string> argv { program };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& text : texts)
                out.push_back(text.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv_ptrs = pointers(argv);
        auto env_ptrs = pointers(env);

        int pipe_fds[2];
        EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        EXPECT_EQ(posix_spawn(&m_pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        m_stderr = pipe_fds[0];
    }

    ~RunningProgram()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_stderr);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status, or nothing if the program is still running at `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

    // All it wrote to standard error; call after it has exited.
    std::string error_output()
    {
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = read(m_stderr, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::optional<int> m_status;
};

} // namespace varnholt::testing
