// The setup program in a fresh prefix, as an operator's administrator runs
// it (silently): install, start, upgrade, uninstall.
#include "host/platform/windows/tests/ErrorDialog.h"
#include "host/platform/windows/tests/ProgramProcess.h"
#include "host/platform/windows/tests/WineTestSupport.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <wrl/client.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace varnholt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Drives a setup program end to end against the real file system and registry of the current user,
// then reads back what it left there. The helpers start a process and collect its exit status,
// read uninstall entries and the shortcut, and poll for effects that arrive late. One test walks
// through install, refused upgrade, real upgrade and uninstall in that order, and each step
// depends on the state the step before it left behind. Shortcut reading needs COM, which the
// fixture initializes before the test runs.
const std::wstring kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kUninstallKey = kUninstallRoot + L"\\com.varnholt.desktop";

using testing::file_bytes;
using testing::known_folder;

// Runs `command` and gives its exit status, or nothing if it ran past `limit`.
std::optional<DWORD> run(std::wstring command, std::chrono::milliseconds limit = 180s)
{
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info {};
    // With no application name given, Windows takes the program from the first token of the
    // command line, so callers quote paths that may hold spaces. The command is a by-value copy
    // because CreateProcessW may write into that buffer. A process that cannot be started gives
    // nothing, just as a timeout does.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    std::optional<DWORD> status;
    // On a timeout the process is not ended: only its handles are closed below, and it may go on
    // running.
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        status = code;
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return status;
}

std::optional<std::wstring> text_value(const std::wstring& key, const wchar_t* name)
{
    wchar_t value[2048] {};
    // The size is in bytes, not characters. A value of another type, or one too long for the
    // buffer, reads as missing.
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> number_value(const std::wstring& key, const wchar_t* name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // Only a REG_DWORD counts, so a number stored as text reads as missing.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The entries under the user's uninstall key that name the product.
std::vector<std::wstring> product_entries()
{
    std::vector<std::wstring> found;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallRoot.c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
        return found;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites the length with that of the name it found, so it must be reset each
        // time round; otherwise a short name would leave too little room for a longer one after
        // it.
        DWORD length = 256;
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // An entry without a DisplayName gives an empty optional, which equals no text, so it is
        // skipped.
        if (text_value(kUninstallRoot + L"\\" + name, L"DisplayName") == L"Varnholt")
            found.emplace_back(name);
    }
    RegCloseKey(root);
    return found;
}

struct Shortcut {
    std::wstring target;
    std::wstring arguments;
    // Stays E_FAIL when the link offers no property store at all. The test excuses only E_NOTIMPL,
    // so that case still fails on the empty id.
    HRESULT app_id_read = E_FAIL;
    std::wstring app_id;
};

// The shortcut as the shell reads it.
std::optional<Shortcut> read_shortcut(const fs::path& path)
{
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
            reinterpret_cast<void**>(link.GetAddressOf())))
        || FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf())))
        || FAILED(file->Load(path.c_str(), STGM_READ)))
        return std::nullopt;
    Shortcut shortcut;
    wchar_t text[MAX_PATH] {};
    link->GetPath(text, MAX_PATH, nullptr, 0);
    shortcut.target = text;
    link->GetArguments(text, MAX_PATH);
    shortcut.arguments = text;
    Microsoft::WRL::ComPtr<IPropertyStore> store;
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.GetAddressOf())))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        shortcut.app_id_read = store->GetValue(PKEY_AppUserModel_ID, &value);
        // A property that is not set can still be read successfully, with an empty variant, hence
        // the type check. The text is copied before PropVariantClear frees it.
        if (SUCCEEDED(shortcut.app_id_read) && value.vt == VT_LPWSTR)
            shortcut.app_id = value.pwszVal;
        PropVariantClear(&value);
    }
    return shortcut;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it is tried at least once and an effect
    // already there costs no wait.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    const fs::path folder = known_folder(FOLDERID_LocalAppData) / "Programs" / "Varnholt";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / "Varnholt.lnk";
    // This folder and the profile lie outside the install folder, so removing the program's folder
    // does not by itself take them along.
    const fs::path data = known_folder(FOLDERID_RoamingAppData) / "com.varnholt.desktop";
    const fs::path profile = known_folder(FOLDERID_LocalAppData) / "com.varnholt.desktop";
};

TEST_F(Installer, InstallsForTheUserAloneUpgradesInPlaceAndUninstallsKeepingTheOperatorsData)
{
    const fs::path setup = VARNHOLT_TEST_SETUP;
    const fs::path next_setup = VARNHOLT_TEST_NEXT_SETUP;
    // Files left from an earlier run would turn the first install into an upgrade and could hide a
    // file the setup failed to write.
    ASSERT_FALSE(fs::exists(folder)) << "the prefix is not fresh";

    // Silent install: no question, no elevation, status 0 (no runtime here:
    // the advice goes to the log and the install goes on).
    ASSERT_EQ(run(L"\"" + setup.wstring() + L"\" /S"), 0u);
    for (const char* name : { "varnholt.exe", "WebView2Loader.dll", "COPYRIGHT.txt", "WebView2Loader-LICENSE.txt",
             "Brotli-LICENSE.txt", "uninstall.exe" })
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    EXPECT_EQ(file_bytes(folder / "WebView2Loader.dll"), file_bytes(VARNHOLT_TEST_LOADER));

    const auto link = read_shortcut(shortcut);
    ASSERT_TRUE(link) << shortcut;
    // Compares the files the two paths lead to, not their spelling, so a difference in letter case
    // or a short name does not matter.
    EXPECT_TRUE(fs::equivalent(link->target, folder / "varnholt.exe")) << platform::narrow(link->target);
    EXPECT_EQ(link->arguments, L"");
    // Wine's shell link keeps no property store (it answers E_NOTIMPL), so
    // only a Windows shell can give the id back.
    if (link->app_id_read != E_NOTIMPL) {
        EXPECT_EQ(link->app_id, L"com.varnholt.desktop");
    }

    const std::wstring installed = folder.wstring();
    EXPECT_EQ(text_value(kUninstallKey, L"DisplayName"), L"Varnholt");
    EXPECT_EQ(text_value(kUninstallKey, L"DisplayVersion"), platform::widen(VARNHOLT_TEST_VERSION));
    EXPECT_EQ(text_value(kUninstallKey, L"Publisher"), L"Varnholt");
    EXPECT_EQ(text_value(kUninstallKey, L"DisplayIcon"), installed + L"\\varnholt.exe,0");
    EXPECT_EQ(text_value(kUninstallKey, L"InstallLocation"), installed);
    EXPECT_EQ(text_value(kUninstallKey, L"UninstallString"), L"\"" + installed + L"\\uninstall.exe\"");
    EXPECT_EQ(text_value(kUninstallKey, L"QuietUninstallString"), L"\"" + installed + L"\\uninstall.exe\" /S");
    const auto size = number_value(kUninstallKey, L"EstimatedSize");
    ASSERT_TRUE(size);
    // EstimatedSize is in KiB, and the executable is taken as nearly all of it. For an executable
    // of 10,485,760 bytes the expected value is 10240, and anything from 9728 to 10752 passes,
    // which leaves room for the smaller files.
    EXPECT_NEAR(static_cast<double>(*size), static_cast<double>(fs::file_size(folder / "varnholt.exe")) / 1024, 512);

    // The installed program, started as the shortcut starts it, shows the
    // missing-runtime advice. While it is open, a silent setup refuses to
    // replace it (status 2) instead of waiting or failing half-way.
    {
        testing::ProgramProcess program(fs::path(link->target).parent_path());
        ASSERT_TRUE(program.started());
        HWND dialog = testing::wait_for_dialog(program, 240s);
        ASSERT_TRUE(dialog) << program.standard_error();
        EXPECT_EQ(run(L"\"" + next_setup.wstring() + L"\" /S"), 2u);
        // The refused setup must not have touched the entry: it still shows the older version.
        EXPECT_EQ(text_value(kUninstallKey, L"DisplayVersion"), platform::widen(VARNHOLT_TEST_VERSION));
        for (const auto& child : testing::children_of(dialog)) {
            if (child.class_name == L"Button" && child.text == L"OK")
                SendMessageTimeoutW(child.handle, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
        }
        // The program has to be gone before the next setup runs, since an open one makes it
        // refuse.
        EXPECT_EQ(program.wait(30s), 101u);
        EXPECT_EQ(program.standard_error(), "Failed to setup app: no WebView2 Runtime is available for this user\r\n");
    }

    // The operator's data, as the program leaves it.
    fs::create_directories(data);
    fs::create_directories(profile);
    // The s suffix keeps the whole literal. As a plain C string it would end at the NUL after 15
    // characters, and the later comparison would miss the rest.
    const std::string database = "SQLite format 3\0 the operator's cache"s;
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // next setup starts.
    std::ofstream(data / "varnholt.db", std::ios::binary) << database;
    std::ofstream(profile / "Preferences", std::ios::binary) << "{}";

    // A newer setup over the older install: the same folder, one entry.
    ASSERT_EQ(run(L"\"" + next_setup.wstring() + L"\" /S"), 0u);
    // Comparing the whole list catches a second entry under another key as well as a missing one.
    EXPECT_EQ(product_entries(), std::vector<std::wstring> { L"com.varnholt.desktop" });
    EXPECT_EQ(text_value(kUninstallKey, L"DisplayVersion"), platform::widen(VARNHOLT_TEST_NEXT_VERSION));
    EXPECT_EQ(text_value(kUninstallKey, L"InstallLocation"), installed);
    EXPECT_TRUE(fs::is_regular_file(folder / "varnholt.exe"));

    // The quiet uninstall command, as an administrator's tool runs it. The
    // uninstaller goes on from a copy of itself, so its effects are awaited.
    const auto quiet = text_value(kUninstallKey, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    ASSERT_EQ(run(*quiet), 0u);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(folder) && !text_value(kUninstallKey, L"DisplayName"); }, 120s));
    EXPECT_FALSE(fs::exists(shortcut));
    // Searches by display name, so an entry left under a different key would show too.
    EXPECT_TRUE(product_entries().empty());
    EXPECT_EQ(file_bytes(data / "varnholt.db"), database);
    EXPECT_EQ(file_bytes(profile / "Preferences"), "{}");
}

} // namespace
} // namespace varnholt
