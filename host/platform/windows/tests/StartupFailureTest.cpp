#include "host/platform/windows/tests/ProgramProcess.h"
#include "host/platform/windows/tests/WineTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace varnholt {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kUserShellFolders
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Sets one of the user's shell folders for as long as it lives, then puts
// back what was there (the test system's prefix is shared between tests).
class ShellFolderOverride {
public:
    ShellFolderOverride(const wchar_t* name, const std::wstring& path)
        : m_name(name)
    {
        wchar_t old[MAX_PATH] {};
        DWORD size = sizeof(old);
        if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, name,
                RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, old, &size)
            == ERROR_SUCCESS)
            m_old = old;
        set(path);
    }
    ~ShellFolderOverride()
    {
        if (m_old)
            set(*m_old);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, m_name);
    }
    ShellFolderOverride(const ShellFolderOverride&) = delete;
    ShellFolderOverride& operator=(const ShellFolderOverride&) = delete;

private:
    void set(const std::wstring& path)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, m_name, REG_EXPAND_SZ, path.c_str(),
            static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }

    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

// The system cannot give the folder for the web view's profile: the program
// ends like at any other start-up failure, never through std::terminate.
TEST(StartupFailure, AnUnresolvableLocalDataFolderEndsWithTheFailureLineAnd101)
{
    ShellFolderOverride local(L"Local AppData", L"C:\\varnholt-missing\\nowhere");
    testing::ProgramProcess program(testing::program_folder());
    ASSERT_TRUE(program.started());
    const auto status = program.wait(120s);
    ASSERT_TRUE(status) << "the program did not end; standard error: " << program.standard_error();
    EXPECT_EQ(*status, 101u) << program.standard_error();
    EXPECT_TRUE(
        program.standard_error().starts_with("Failed to setup app: the local application data folder is unknown: "))
        << program.standard_error();
}

} // namespace
} // namespace varnholt
