/*
 * Lets a test find the program's error dialog and read its controls from outside the program's
 * process. wait_for_dialog polls error_dialog_of, which goes through the top-level windows;
 * children_of then lists the controls of the dialog found, with their texts read by text_of.
 * Handles returned here belong to the other process and may become invalid whenever it closes the
 * window.
 */
#pragma once

#include "host/platform/windows/tests/ProgramProcess.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Finding and reading the program's "Error" dialog from another process.
namespace varnholt::testing {

struct ChildWindow {
    HWND handle;
    std::wstring class_name;
    std::wstring text;
};

inline std::wstring text_of(HWND window)
{
    // WM_GETTEXT crosses processes; GetWindowText would not ask a control.
    wchar_t text[1024] {};
    // A hung or slow window costs at most two seconds here and leaves the buffer zeroed, which
    // reads as an empty text.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return text;
}

// The enumeration also visits children of children, so nested controls are in the same flat list.
inline std::vector<ChildWindow> children_of(HWND parent)
{
    std::vector<ChildWindow> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) -> BOOL {
            wchar_t name[64] {};
            GetClassNameW(child, name, 64);
            reinterpret_cast<std::vector<ChildWindow>*>(list)->push_back({ child, name, text_of(child) });
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

struct Search {
    DWORD process;
    HWND found = nullptr;
};

// The program's top-level dialog (class #32770) titled "Error".
inline HWND error_dialog_of(DWORD process)
{
    Search search { process };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] {};
            GetClassNameW(window, name, 64);
            // The title comes last because reading it sends a message that may wait; windows of
            // other processes are ruled out before that.
            if (owner == s->process && std::wstring(name) == L"#32770" && IsWindowVisible(window)
                && text_of(window) == L"Error") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline HWND wait_for_dialog(const testing::ProgramProcess& program, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Ends early when the program exits, so null means either that the time ran out or that no
    // dialog can come any more.
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        if (HWND dialog = error_dialog_of(program.id()))
            return dialog;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

} // namespace varnholt::testing
