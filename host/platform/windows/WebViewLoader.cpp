/*
 * Loads the WebView2 loader library from the program's own folder and keeps the address of the one
 * entry it needs. The constructor builds the full path, loads and pins the library and looks the
 * entry up, throwing WindowCreationError at the step that fails, so create_environment can call
 * the entry without checking it.
 */
#include "host/platform/windows/WebViewLoader.h"

#include "host/platform/WindowShell.h"
#include "host/platform/windows/Text.h"

#include <filesystem>

namespace varnholt::platform {

namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

// Beside the executable, by full path: never a copy found elsewhere on the
// search path.
std::filesystem::path loader_path()
{
    std::wstring path(MAX_PATH, L'\0');
    // A filled buffer means the path was cut, so the size doubles and the call is repeated. A path
    // of 300 characters returns 260 at first, then 300 from a buffer of 520, which is trimmed to
    // that length.
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw WindowCreationError("the program's own folder cannot be found: " + os_error_text(GetLastError()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path() / kLoaderName;
}

} // namespace

WebViewLoader::WebViewLoader()
{
    const std::filesystem::path path = loader_path();
    // With this flag the loader's own dependencies are looked for in its folder first; the flag
    // needs a full path.
    m_library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HMODULE pinned = nullptr;
    if (!m_library || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path.c_str(), &pinned))
        throw WindowCreationError(
            "the web-view loader " + narrow(path.wstring()) + " cannot be loaded: " + os_error_text(GetLastError()));
    m_create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(m_library, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!m_create)
        throw WindowCreationError("the web-view loader " + narrow(path.wstring())
            + " has no environment entry: " + os_error_text(GetLastError()));
}

HRESULT WebViewLoader::create_environment(
    const wchar_t* profile_dir, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) const
{
    // No browser folder: the installed runtime. No options: extensions stay
    // off, as they are by default.
    return m_create(nullptr, profile_dir, nullptr, completed);
}

} // namespace varnholt::platform
