#include "host/platform/windows/WebViewRuntime.h"

#include "host/platform/windows/Text.h"

#include <windows.h>

namespace varnholt::platform {

namespace {

// The runtime's updater registers each installation under this client key,
// with the installed version as `pv`.
constexpr wchar_t kClientKey[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::string> version_under(HKEY root, DWORD view)
{
    wchar_t value[64] {};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, kClientKey, L"pv", RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring version(value);
    // An uninstalled runtime leaves its key behind with an empty version.
    if (version.empty() || version == L"0.0.0.0")
        return std::nullopt;
    return narrow(version);
}

} // namespace

std::optional<std::string> installed_webview_runtime()
{
    // A per-machine installation is recorded in the 32-bit view of the
    // registry, a per-user one in the user's hive.
    for (auto [root, view] : { std::pair { HKEY_LOCAL_MACHINE, DWORD(RRF_SUBKEY_WOW6432KEY) },
             std::pair { HKEY_LOCAL_MACHINE, DWORD(RRF_SUBKEY_WOW6464KEY) },
             std::pair { HKEY_CURRENT_USER, DWORD(0) } }) {
        if (auto version = version_under(root, view))
            return version;
    }
    return std::nullopt;
}

} // namespace varnholt::platform
