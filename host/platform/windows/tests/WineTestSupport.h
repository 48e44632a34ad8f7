#pragma once

#include "host/platform/windows/Text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace varnholt::testing {

// A known folder of the (test) user, empty where the system has none.
inline std::filesystem::path known_folder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::filesystem::path result(path ? path : L"");
    CoTaskMemFree(path);
    return result;
}

// The whole content of a file, empty where it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder of the running test program, where the build puts every tool.
inline std::filesystem::path program_folder()
{
    wchar_t path[MAX_PATH] {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Makes url-recorder.exe the handler of `scheme` for the whole (test)
// machine, recording into `record`: the handler that the shell starts
// inherits the environment. Machine-wide, since the shell of the test system
// looks there first.
inline void record_scheme_into(const std::wstring& scheme, const std::filesystem::path& record)
{
    const std::wstring command = L"\"" + (program_folder() / "url-recorder.exe").wstring() + L"\" \"%1\"";
    const std::wstring root = L"Software\\Classes\\" + scheme;
    RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, root.c_str(), nullptr, REG_SZ, L"URL:test", 18);
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, root.c_str(), L"URL Protocol", REG_SZ, L"", 2);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (root + L"\\shell").c_str());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, (root + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ, command.c_str(),
        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    std::filesystem::remove(record);
    SetEnvironmentVariableW(L"VARNHOLT_URL_RECORD", record.wstring().c_str());
}

// The first line the recorder wrote, waiting for it up to `limit`.
inline std::string wait_for_record(
    const std::filesystem::path& record, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(record);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Presses OK on every message box this process shows while it lives: the
// shell reports a failed open in one of its own, since the opener asks it for
// no silence, and nobody sits at the test machine to close it.
class MessageBoxCloser {
public:
    MessageBoxCloser()
        : m_thread([this] {
            while (!m_stop) {
                EnumWindows(
                    [](HWND window, LPARAM) -> BOOL {
                        DWORD owner = 0;
                        GetWindowThreadProcessId(window, &owner);
                        wchar_t name[16] {};
                        GetClassNameW(window, name, 16);
                        if (owner == GetCurrentProcessId() && std::wstring(name) == L"#32770"
                            && IsWindowVisible(window))
                            PostMessageW(window, WM_COMMAND, IDOK, 0);
                        return TRUE;
                    },
                    0);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        })
    {
    }
    MessageBoxCloser(const MessageBoxCloser&) = delete;
    MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;
    ~MessageBoxCloser()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace varnholt::testing
