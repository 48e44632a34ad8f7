/*
 * Starts the program as a child process and gathers its standard error through a pipe, which a
 * reader thread drains into a string. The constructor sets up both, and whichever comes first, a
 * successful wait() or the destructor, joins the thread and closes the process handles. m_started
 * is true just while those handles are open; running(), wait() and the destructor all go by it.
 * The gathered text is complete once wait() has returned a status; until then the thread may still
 * be appending to it.
 */
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace varnholt::testing {

// varnholt.exe of `folder`, started with its standard error on a pipe and
// the environment of this process.
class ProgramProcess {
public:
    explicit ProgramProcess(const std::filesystem::path& folder)
    {
        SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
        HANDLE write = nullptr;
        CreatePipe(&m_read, &write, &inherit, 0);
        // Both ends were made inheritable, so the read end is taken back: the child is to get the
        // write end alone.
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = write;
        // The quotes keep a folder with spaces in one argument. CreateProcessW may write into the
        // command line, hence a string of its own and data() below.
        std::wstring command = L"\"" + (folder / "varnholt.exe").wstring() + L"\" ignored --args";
        m_started
            = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &m_info);
        // The child holds its own copy by now. With this one left open the pipe would never break,
        // ReadFile would go on waiting and the joins would hang.
        CloseHandle(write);
        if (m_started)
            m_reader = std::thread([this] {
                char buffer[512];
                DWORD got = 0;
                while (ReadFile(m_read, buffer, sizeof(buffer), &got, nullptr) && got > 0)
                    m_stderr.append(buffer, got);
            });
    }
    ~ProgramProcess()
    {
        if (m_started) {
            // A program still running is ended first, since the reader thread returns only when
            // the pipe's write end is closed.
            if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(m_info.hProcess, 1);
            m_reader.join();
            CloseHandle(m_info.hProcess);
            CloseHandle(m_info.hThread);
        }
        CloseHandle(m_read);
    }

    bool started() const { return m_started; }
    DWORD id() const { return m_info.dwProcessId; }
    bool running() const { return m_started && WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }

    // The exit status, once the program has ended within `limit`; asked
    // again, the same (its handles are closed by then).
    std::optional<DWORD> wait(std::chrono::milliseconds limit)
    {
        if (!m_started)
            return m_status;
        // 120s arrives here as 120000 ms. Running out of time changes nothing, so the caller may
        // wait again or read running().
        if (WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD status = 0;
        GetExitCodeProcess(m_info.hProcess, &status);
        // Joined before returning, so that the last output is in m_stderr when the caller looks at
        // it.
        m_reader.join();
        m_started = false;
        m_status = status;
        CloseHandle(m_info.hProcess);
        CloseHandle(m_info.hThread);
        return status;
    }
    const std::string& standard_error() const { return m_stderr; }

private:
    HANDLE m_read = nullptr;
    PROCESS_INFORMATION m_info {};
    bool m_started = false;
    // Empty until wait() has seen the program end, and for good if it never started.
    std::optional<DWORD> m_status;
    std::thread m_reader;
    std::string m_stderr;
};

} // namespace varnholt::testing
