/*
 * Builds the error text around the download address and shows it in a task dialog, whose callback
 * opens the link when it is clicked.
 */
#include "host/platform/windows/MissingRuntimeDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace varnholt::platform {

namespace {

// For a clicked link, `lparam` points to the text of its HREF. S_OK lets other notifications, such
// as the OK button's, take their normal course.
HRESULT CALLBACK on_notification(HWND dialog, UINT notification, WPARAM, LPARAM lparam, LONG_PTR)
{
    // The dialog stays open: only OK or Escape closes it.
    if (notification == TDN_HYPERLINK_CLICKED)
        ShellExecuteW(dialog, L"open", reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    return S_OK;
}

} // namespace

void show_missing_runtime_dialog(HWND owner)
{
    const std::wstring url = kWebViewRuntimeDownloadUrl;
    const std::wstring content = L"Could not find the WebView2 Runtime.\n\n"
                                 L"Make sure it is installed or download it from <A HREF=\""
        + url + L"\">" + url
        + L"</A>\n\n"
          L"You may have it installed on another user account, but it is not available for this one.";

    TASKDIALOGCONFIG config {};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    // The first flag makes the `<A HREF>` in the text a link; the second lets Escape close the
    // dialog.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    // Points into `content`, which must live until the dialog has closed.
    config.pszContent = content.c_str();
    config.pfCallback = on_notification;
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

} // namespace varnholt::platform
