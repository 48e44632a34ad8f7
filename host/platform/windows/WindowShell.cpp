/*
 * Runs the UI thread's message loop and owns the main window and the web view inside it. Work from
 * other threads goes through a locked queue and a posted message to a message-only window, whose
 * procedure runs it on the UI thread; opening the main window takes the same path. A failure to
 * make either one is kept, ends the loop, and is thrown from run once both are gone. The shell
 * must be built, run and destroyed on one thread, because its windows and COM apartment belong to
 * that thread.
 */
#include "host/platform/WindowShell.h"

#include "host/platform/windows/ComApartment.h"
#include "host/platform/windows/DisplayScaling.h"
#include "host/platform/windows/MainWindow.h"
#include "host/platform/windows/TaskbarIdentity.h"
#include "host/platform/windows/Text.h"
#include "host/platform/windows/WebView.h"

#include <windows.h>

#include <deque>
#include <exception>
#include <mutex>

namespace varnholt::platform {

namespace {

constexpr wchar_t kTaskWindowClass[] = L"VarnholtTasks";
constexpr UINT kRunTasks = WM_APP + 1;

// The Win32 event loop with the native main window and the web view in it.
class Win32WindowShell final : public WindowShell {
public:
    Win32WindowShell()
    {
        // The runtime's environment, its controller and the missing-runtime
        // dialog's link all need the UI thread in an apartment of its own.
        if (FAILED(m_apartment.result()))
            throw ShellStartError("the event loop cannot start: the UI thread cannot join a COM apartment: "
                + hresult_text(m_apartment.result()));
        // Once, before any window of the process exists.
        make_process_scaling_aware();
        claim_taskbar_identity();

        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &Win32WindowShell::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kTaskWindowClass;
        // A window class lasts as long as the process, so a second shell finds it registered
        // already and uses it.
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw ShellStartError("the event loop cannot start: " + os_error_text(GetLastError()));
        // A message-only window receives the tasks posted from other threads.
        m_tasks = CreateWindowExW(
            0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!m_tasks)
            throw ShellStartError("the event loop cannot start: " + os_error_text(GetLastError()));
        // Messages sent while the window was being created found no pointer here and went to the
        // default procedure.
        SetWindowLongPtrW(m_tasks, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~Win32WindowShell() override
    {
        m_web_view.reset();
        m_window.reset();
        // Cleared first, so that the messages of the destruction itself no longer reach this
        // object.
        SetWindowLongPtrW(m_tasks, GWLP_USERDATA, 0);
        DestroyWindow(m_tasks);
    }

    void post_to_ui(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        // Addressed to a window rather than to the thread, the message is also delivered by a
        // modal loop such as a dialog's, where a thread message would be lost.
        PostMessageW(m_tasks, kRunTasks, 0, 0);
    }

    void run(const MainWindowSetup& setup) override
    {
        // The reference to `setup` stays good because the task runs inside the loop below, before
        // this call returns.
        post_to_ui([this, &setup] { open_main_window(setup); });
        MSG message;
        // Zero is the quit message and -1 an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // The web view keeps a reference to `setup`, so it must be gone before this call returns
        // or throws. It also goes before its parent window, whose last events then find no web
        // view and do nothing.
        m_web_view.reset();
        m_window.reset();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

private:
    // The native window first, then the web view inside it.
    void open_main_window(const MainWindowSetup& setup)
    {
        // This runs beneath a window procedure, and an exception must not unwind through the
        // system's frames, so it is carried to run as a pointer.
        try {
            m_window = std::make_unique<MainWindow>(setup.config, setup.icon);
            attach_web_view(setup);
        } catch (...) {
            stop(std::current_exception());
        }
    }

    void attach_web_view(const MainWindowSetup& setup)
    {
        // If this throws, the window has no event handlers yet and the failure goes to
        // open_main_window's handler. Later failures arrive through the second callback; both ways
        // end in stop.
        m_web_view = std::make_unique<WebView>(
            m_window->handle(), setup, [this](bool dark) { m_window->show_frame_theme(dark); },
            [this](std::exception_ptr failure) { stop(std::move(failure)); });
        m_window->set_events({
            .resized =
                [this] {
                    if (m_web_view)
                        m_web_view->fit_to_parent();
                },
            .moved =
                [this] {
                    if (m_web_view)
                        m_web_view->parent_moved();
                },
            .shown =
                [this](bool shown) {
                    if (m_web_view)
                        m_web_view->set_visible(shown);
                },
            .focused =
                [this] {
                    if (m_web_view)
                        m_web_view->take_focus();
                },
            .color_scheme =
                [this](bool dark) {
                    if (m_web_view)
                        m_web_view->color_scheme_changed(dark);
                },
            // The web view goes before the window that holds it.
            .closing =
                [this] {
                    if (m_web_view)
                        m_web_view->close();
                },
        });
    }

    // Ends the loop with a failure to make the window or its web view.
    void stop(std::exception_ptr failure)
    {
        // The first failure is the one reported; a later one only asks the loop to quit again.
        if (!m_failure)
            m_failure = std::move(failure);
        PostQuitMessage(0);
    }

    void run_tasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            // Taken under the lock but run outside it, so a task may itself post another without
            // deadlock; that one waits for its own message. If three posts come before the first
            // message is handled, that message runs all three tasks and the other two find an
            // empty queue.
            tasks.swap(m_queue);
        }
        for (auto& task : tasks)
            task();
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<Win32WindowShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kRunTasks) {
            self->run_tasks();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // First in, last out: everything below may hold COM objects.
    ComApartment m_apartment;
    HWND m_tasks = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WebView> m_web_view;
    std::exception_ptr m_failure;
};

} // namespace

std::unique_ptr<WindowShell> create_window_shell()
{
    return std::make_unique<Win32WindowShell>();
}

} // namespace varnholt::platform
