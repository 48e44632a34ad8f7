#pragma once

#include <windows.h>

namespace varnholt::platform {

// Where the dialog sends the user for the runtime.
inline constexpr wchar_t kWebViewRuntimeDownloadUrl[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Tells the user that no web-view runtime is available for this account, in
// a modal "Error" task dialog over `owner`; returns once it is closed. Its link
// opens the download page with the system's default handler.
void show_missing_runtime_dialog(HWND owner);

} // namespace varnholt::platform
