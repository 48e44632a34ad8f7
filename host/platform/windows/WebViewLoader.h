#pragma once

#include "host/platform/windows/WebViewSdk.h"

#include <windows.h>

namespace varnholt::platform {

// The runtime's loader library, WebView2Loader.dll beside the executable,
// loaded when the web view is made rather than at process start, so that a
// missing or broken loader is reported like every other failure to make the
// window ("Failed to setup app: …") instead of stopping the process before
// it starts.
class WebViewLoader {
public:
    // Throws WindowCreationError when the library or its entry is missing.
    WebViewLoader();

    // Starts making an environment on the installed runtime (never a private
    // copy of it) with the profile in `profile_dir`; `completed` is called
    // later on this thread, unless the call fails at once.
    HRESULT create_environment(
        const wchar_t* profile_dir, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
        PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

    // Pinned: it stays loaded until the process ends. The runtime's objects
    // and threads may outlive the last reference the program holds, and
    // code unloaded under a running thread faults.
    HMODULE m_library = nullptr;
    CreateEnvironment m_create = nullptr;
};

} // namespace varnholt::platform
