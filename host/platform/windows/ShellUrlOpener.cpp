#include "host/platform/windows/ShellUrlOpener.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerErrors.h"
#include "host/platform/windows/ComApartment.h"
#include "host/platform/windows/Text.h"

#include <windows.h>

#include <shellapi.h>

namespace varnholt::platform {

namespace {

// The last-error code that the shell's own result stands for. The shell sets
// the thread's last error when it fails, but some systems (Wine among them)
// leave it at zero once they have shown their error box; the page should
// still learn why.
DWORD code_of_shell_result(HINSTANCE result)
{
    switch (static_cast<int>(reinterpret_cast<INT_PTR>(result))) {
    case SE_ERR_FNF:
        return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
        return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
        return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

void ShellUrlOpener::open_url(const std::string& url)
{
    const std::wstring file = widen(url);
    // Shell handlers may be COM objects: the worker joins an apartment for
    // the length of the call.
    ComApartment apartment;
    // No verb, owner, parameters, directory or class: the default action of
    // the scheme's handler, shown normally.
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof(info);
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    info.lpClass = nullptr;
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        throw CommandFailure(os_error_text(code != 0 ? code : code_of_shell_result(info.hInstApp)));
    }
}

} // namespace varnholt::platform
