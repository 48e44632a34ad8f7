#include "host/platform/windows/WebView.h"

#include "host/platform/windows/CoTaskText.h"
#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/ConsoleInput.h"
#include "host/platform/windows/ContentResourceFilter.h"
#include "host/platform/windows/MissingRuntimeDialog.h"
#include "host/platform/windows/Text.h"
#include "host/platform/windows/WebMessageBridge.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace varnholt::platform {

namespace {

// What the loader answers when no usable runtime is installed for this user.
const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr char kNoRuntimeText[] = "no WebView2 Runtime is available for this user";
// An older runtime, without an interface the program needs.
const std::string kTooOld = "no usable WebView2 Runtime is available for this user: the installed one lacks ";

#ifdef VARNHOLT_AUTOMATION
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

// Far longer than the runtime's few seconds between reports of a hung page.
constexpr auto kResponsiveAgain = std::chrono::seconds(30);

void check(HRESULT result, const char* what)
{
    if (FAILED(result))
        throw WindowCreationError(std::string(what) + ": " + hresult_text(result));
}

} // namespace

WebView::WebView(HWND parent, const MainWindowSetup& setup, FrameTheme frame_theme, Failed failed)
    : ConsoleView(
        setup.commands ? std::optional<PageCalls>(std::in_place, *setup.commands, setup.config.label) : std::nullopt)
    , m_parent(parent)
    , m_setup(setup)
    , m_frame_theme(std::move(frame_theme))
    , m_failed(std::move(failed))
    , m_self(std::make_shared<WebView*>(this))
    , m_page_timer(parent)
    , m_responsive_timer(parent)
    , m_runtime_timer(parent)
{
    create();
}

WebView::~WebView()
{
    release();
}

void WebView::create()
{
    std::error_code error;
    std::filesystem::create_directories(m_setup.profile_dir, error);
    if (error)
        throw WindowCreationError("the web view's profile folder " + narrow(m_setup.profile_dir.wstring())
            + " cannot be made: " + error.message());

    std::weak_ptr<WebView*> weak = m_self;
    const auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) {
            if (const auto self = weak.lock())
                (*self)->on_environment(result, environment);
            return S_OK;
        });
    const HRESULT started = m_loader.create_environment(m_setup.profile_dir.c_str(), completed.Get());
    if (started == kNoRuntime)
        unusable_runtime(kNoRuntimeText);
    check(started, "the web view's environment cannot be made");
}

void WebView::on_environment(HRESULT result, ICoreWebView2Environment* environment)
{
    try {
        if (result == kNoRuntime)
            unusable_runtime(kNoRuntimeText);
        check(result, "the web view's environment cannot be made");
        if (!environment)
            throw WindowCreationError("the web view's environment cannot be made: the runtime gave none");
        m_environment = environment;

        std::weak_ptr<WebView*> weak = m_self;
        const auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [weak](HRESULT made, ICoreWebView2Controller* controller) {
                if (const auto self = weak.lock())
                    (*self)->on_controller(made, controller);
                return S_OK;
            });
        check(m_environment->CreateCoreWebView2Controller(m_parent, completed.Get()), "the web view cannot be made");
    } catch (...) {
        fail(std::current_exception());
    }
}

void WebView::on_controller(HRESULT result, ICoreWebView2Controller* controller)
{
    try {
        check(result, "the web view cannot be made");
        if (!controller)
            throw WindowCreationError("the web view cannot be made: the runtime gave none");
        m_controller = controller;
        check(m_controller->get_CoreWebView2(&m_web_view), "the web view cannot be made");

        // What an older runtime lacks: the filter for every source of
        // requests (without it the content origin could come from the
        // network) and turning external drops off (a dropped link or file
        // would replace the console).
        Microsoft::WRL::ComPtr<ICoreWebView2_22> sourced;
        Microsoft::WRL::ComPtr<ICoreWebView2Controller4> drops;
        if (FAILED(m_web_view->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(sourced.GetAddressOf()))))
            unusable_runtime(kTooOld + "ICoreWebView2_22");
        if (FAILED(m_controller->QueryInterface(
                IID_ICoreWebView2Controller4, reinterpret_cast<void**>(drops.GetAddressOf()))))
            unusable_runtime(kTooOld + "ICoreWebView2Controller4");

        Microsoft::WRL::ComPtr<ICoreWebView2Settings> settings;
        check(m_web_view->get_Settings(&settings), "the web view's settings cannot be read");
        check(settings->put_IsScriptEnabled(TRUE), "scripts cannot be enabled");
        check(settings->put_IsWebMessageEnabled(TRUE), "the page's messages cannot be enabled");
        // The page keeps its size whatever the operator presses or pinches.
        check(settings->put_IsZoomControlEnabled(FALSE), "zooming cannot be turned off");
        Microsoft::WRL::ComPtr<ICoreWebView2Settings5> gestures;
        // A runtime without this interface has no pinch zoom to turn off.
        if (SUCCEEDED(settings->QueryInterface(
                IID_ICoreWebView2Settings5, reinterpret_cast<void**>(gestures.GetAddressOf()))))
            check(gestures->put_IsPinchZoomEnabled(FALSE), "pinch zoom cannot be turned off");
        check(settings->put_AreDevToolsEnabled(kDeveloperTools), "the developer tools cannot be set");
        // The runtime's own guard against its browser's shortcuts, beside
        // the console's keys below (every runtime with the interfaces above
        // has this one).
        Microsoft::WRL::ComPtr<ICoreWebView2Settings3> shortcuts;
        check(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(shortcuts.GetAddressOf())),
            "the browser's shortcuts cannot be turned off");
        check(shortcuts->put_AreBrowserAcceleratorKeysEnabled(FALSE), "the browser's shortcuts cannot be turned off");

        check(drops->put_AllowExternalDrop(FALSE), "drops cannot be turned off");

        fit_to_parent();
        check(m_controller->put_IsVisible(m_visible ? TRUE : FALSE), "the web view cannot be shown");

        watch_page();
        m_content = std::make_unique<ContentResourceFilter>(sourced.Get(), m_environment.Get(), m_setup.content);

        std::weak_ptr<WebView*> weak = m_self;
        // The entry page loads only once the bridge is sure to be in it.
        auto navigate = [weak](HRESULT placed) {
            const auto self = weak.lock();
            if (!self)
                return;
            WebView& view = **self;
            try {
                check(placed, "the command bridge cannot be placed");
                check(view.m_web_view->Navigate(widen(view.m_setup.config.url).c_str()),
                    "the entry page cannot be loaded");
            } catch (...) {
                view.fail(std::current_exception());
            }
        };
        if (m_setup.commands)
            m_bridge = std::make_unique<WebMessageBridge>(
                m_web_view.Get(), *m_setup.commands, m_setup.config.label, std::move(navigate));
        else
            navigate(S_OK);

        if (GetFocus() == m_parent)
            take_focus();
        m_started = true;
    } catch (...) {
        fail(std::current_exception());
    }
}

void WebView::watch_page()
{
    std::weak_ptr<WebView*> weak = m_self;
    const auto on_failure
        = make_handler<ICoreWebView2ProcessFailedEventHandler>(IID_ICoreWebView2ProcessFailedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failure) {
                if (const auto self = weak.lock())
                    (*self)->on_process_failed(failure);
                return S_OK;
            });
    check(m_web_view->add_ProcessFailed(on_failure.Get(), &m_process_failed_token),
        "the web view's process cannot be watched");
    const auto on_new_window
        = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
                const auto self = weak.lock();
                // Closing: still no window of the runtime's own.
                return self ? (*self)->on_new_window(request) : request->put_Handled(TRUE);
            });
    check(m_web_view->add_NewWindowRequested(on_new_window.Get(), &m_new_window_token),
        "new windows cannot be kept closed");
    const auto on_key = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* key) {
            const auto self = weak.lock();
            return self ? (*self)->on_key(key) : S_OK;
        });
    check(m_controller->add_AcceleratorKeyPressed(on_key.Get(), &m_key_token), "the window's keys cannot be watched");
    // Every runtime with ICoreWebView2_22 has the context menu's event.
    Microsoft::WRL::ComPtr<ICoreWebView2_11> menus;
    check(m_web_view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(menus.GetAddressOf())),
        "the context menu cannot be filtered");
    const auto on_menu
        = make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* menu) {
                const auto self = weak.lock();
                return self ? (*self)->on_context_menu(menu) : menu->put_Handled(TRUE);
            });
    check(menus->add_ContextMenuRequested(on_menu.Get(), &m_context_menu_token), "the context menu cannot be filtered");
}

void WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* failure)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    if (FAILED(failure->get_ProcessFailedKind(&kind)))
        return;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // The page's process is gone and the view would stay blank.
        report_page_died();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // Raised every few seconds while it lasts; a page that went this
        // long without a report answers again.
        m_responsive_timer.start(kResponsiveAgain, [this] { report_page_responsive(); });
        report_page_unresponsive();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The whole runtime went, and this controller with it.
        runtime_lost();
        break;
    default:
        // The runtime brings back its other processes by itself.
        break;
    }
}

HRESULT WebView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* request)
{
    // First, whatever follows: the runtime opens no window of its own (it
    // would have none of the program's filters, and its page would hold the
    // console as `window.opener`).
    const HRESULT handled = request->put_Handled(TRUE);
    CoTaskText target;
    CoTaskText shown;
    BOOL gesture = FALSE;
    if (FAILED(handled) || FAILED(request->get_Uri(target.out())) || FAILED(m_web_view->get_Source(shown.out()))
        || FAILED(request->get_IsUserInitiated(&gesture)))
        return handled;
    // Decided for the frame that asked, which may be of another origin than
    // the page; a runtime that cannot say which frame it was opens nothing.
    Microsoft::WRL::ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> sourced;
    Microsoft::WRL::ComPtr<ICoreWebView2FrameInfo> frame;
    CoTaskText committed;
    if (FAILED(request->QueryInterface(
            IID_ICoreWebView2NewWindowRequestedEventArgs3, reinterpret_cast<void**>(sourced.GetAddressOf())))
        || FAILED(sourced->get_OriginalSourceFrameInfo(&frame)) || !frame || FAILED(frame->get_Source(committed.out())))
        return handled;
    const std::string target_text = narrow(target.view());
    const std::string shown_text = narrow(shown.view());
    const std::string committed_text = narrow(committed.view());
    report_new_window_request(target_text, { shown_text, committed_text }, gesture != FALSE);
    return S_OK;
}

HRESULT WebView::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* key)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind {};
    UINT virtual_key = 0;
    if (FAILED(key->get_KeyEventKind(&kind)) || FAILED(key->get_VirtualKey(&virtual_key)))
        return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    // The runtime raises this on the UI thread while the key's message is
    // being handled, so the thread's key state is the chord's.
    const auto held = [](int modifier) { return (GetKeyState(modifier) & 0x8000) != 0; };
    const auto chord = key_chord(virtual_key, held(VK_CONTROL), held(VK_MENU), held(VK_SHIFT));
    if (chord && report_key(*chord))
        return key->put_Handled(TRUE);
    return S_OK;
}

HRESULT WebView::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* menu)
{
    Microsoft::WRL::ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    // A menu that cannot be read is not shown.
    if (FAILED(menu->get_MenuItems(&items)) || FAILED(items->get_Count(&count)))
        return menu->put_Handled(TRUE);
    // From the end, so that a removal moves no item still to be looked at.
    for (UINT32 index = count; index-- > 0;) {
        Microsoft::WRL::ComPtr<ICoreWebView2ContextMenuItem> item;
        CoTaskText name;
        const bool offered = SUCCEEDED(items->GetValueAtIndex(index, &item)) && SUCCEEDED(item->get_Name(name.out()))
            && offered_in_context_menu(menu_command(name.view()));
        if (!offered && FAILED(items->RemoveValueAtIndex(index)))
            return menu->put_Handled(TRUE);
    }
    // Nothing left to offer: no menu at all.
    if (FAILED(items->get_Count(&count)) || count == 0)
        return menu->put_Handled(TRUE);
    return S_OK;
}

void WebView::reload_page()
{
    if (m_web_view)
        m_web_view->Reload();
}

void WebView::end_frozen_page()
{
    // The runtime's way out of a hung page is the reload that follows: the
    // program cannot end the page's process by itself.
}

void WebView::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    // One task at a time: the shared view has at most one reload pending.
    m_page_timer.start(delay, std::move(task));
}

void WebView::set_frame_dark(bool dark)
{
    if (m_frame_theme)
        m_frame_theme(dark);
}

void WebView::close_window()
{
    // Posted: the runtime's handler must return before the window goes.
    PostMessageW(m_parent, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WebView::show_window_menu()
{
    // The system menu as Alt+Space opens it, once the handler has returned.
    PostMessageW(m_parent, WM_SYSCOMMAND, SC_KEYMENU, ' ');
}

void WebView::runtime_lost()
{
    // Made again on a later turn of the loop, never inside the runtime's own
    // call, after a growing pause while the runtime keeps going.
    const auto pause = m_runtime_backoff.pause_after_death(ReloadBackoff::Clock::now());
    m_runtime_timer.start(pause, [this] {
        try {
            release();
            create();
        } catch (...) {
            fail(std::current_exception());
        }
    });
}

void WebView::unusable_runtime(const std::string& why)
{
    // Said once, at start; later the runtime is waited for.
    if (!m_started)
        show_missing_runtime_dialog(m_parent);
    throw WindowCreationError(why);
}

void WebView::fail(std::exception_ptr failure)
{
    release();
    if (m_started) {
        runtime_lost();
        return;
    }
    if (auto failed = std::exchange(m_failed, nullptr))
        failed(std::move(failure));
}

void WebView::release()
{
    m_page_timer.cancel();
    m_responsive_timer.cancel();
    m_bridge.reset();
    m_content.reset();
    if (m_web_view) {
        m_web_view->remove_ProcessFailed(m_process_failed_token);
        m_web_view->remove_NewWindowRequested(m_new_window_token);
        Microsoft::WRL::ComPtr<ICoreWebView2_11> menus;
        if (SUCCEEDED(m_web_view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(menus.GetAddressOf()))))
            menus->remove_ContextMenuRequested(m_context_menu_token);
    }
    m_web_view.Reset();
    if (m_controller) {
        m_controller->remove_AcceleratorKeyPressed(m_key_token);
        m_controller->Close();
    }
    m_controller.Reset();
    m_environment.Reset();
}

void WebView::fit_to_parent()
{
    if (!m_controller)
        return;
    RECT client {};
    GetClientRect(m_parent, &client);
    m_controller->put_Bounds(client);
}

void WebView::parent_moved()
{
    if (m_controller)
        m_controller->NotifyParentWindowPositionChanged();
}

void WebView::set_visible(bool visible)
{
    m_visible = visible;
    if (m_controller)
        m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::take_focus()
{
    if (m_controller)
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::close()
{
    m_self.reset();
    m_runtime_timer.cancel();
    release();
}

} // namespace varnholt::platform
