#include "host/platform/windows/WebView.h"

#include "host/platform/windows/ComHandler.h"
#include "host/platform/windows/ContentResourceFilter.h"
#include "host/platform/windows/MissingRuntimeDialog.h"
#include "host/platform/windows/NewWindowRequests.h"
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

#ifdef VARNHOLT_AUTOMATION
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

// This many ends of the runtime's browser process within the window, and the
// program gives up on it.
constexpr std::size_t kBrowserFailureLimit = 3;
constexpr auto kBrowserFailureWindow = std::chrono::minutes(1);

void check(HRESULT result, const char* what)
{
    if (FAILED(result))
        throw WindowCreationError(std::string(what) + ": " + hresult_text(result));
}

} // namespace

WebView::WebView(HWND parent, const MainWindowSetup& setup, Post post, Failed failed)
    : m_parent(parent)
    , m_setup(setup)
    , m_post(std::move(post))
    , m_failed(std::move(failed))
    , m_self(std::make_shared<WebView*>(this))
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
        missing_runtime();
    check(started, "the web view's environment cannot be made");
}

void WebView::on_environment(HRESULT result, ICoreWebView2Environment* environment)
{
    try {
        if (result == kNoRuntime)
            missing_runtime();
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

        // A dropped link or file would replace the console.
        Microsoft::WRL::ComPtr<ICoreWebView2Controller4> drops;
        check(
            m_controller->QueryInterface(IID_ICoreWebView2Controller4, reinterpret_cast<void**>(drops.GetAddressOf())),
            "drops cannot be turned off");
        check(drops->put_AllowExternalDrop(FALSE), "drops cannot be turned off");

        fit_to_parent();
        check(m_controller->put_IsVisible(m_visible ? TRUE : FALSE), "the web view cannot be shown");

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

        m_content = std::make_unique<ContentResourceFilter>(m_web_view.Get(), m_environment.Get(), m_setup.content);
        m_new_windows = std::make_unique<NewWindowRequests>(m_web_view.Get(), m_setup.commands, m_setup.config.label);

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
    } catch (...) {
        fail(std::current_exception());
    }
}

void WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* failure)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    if (FAILED(failure->get_ProcessFailedKind(&kind)))
        return;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
        // The page's process is gone and the view would stay blank.
        const auto pause = m_reload_backoff.pause_after_death(ReloadBackoff::Clock::now());
        KillTimer(m_parent, reinterpret_cast<UINT_PTR>(this));
        if (pause.count() == 0) {
            m_web_view->Reload();
            break;
        }
        // Without a timer the page stays blank rather than spin.
        const auto due = static_cast<UINT>(std::chrono::milliseconds(pause).count());
        SetTimer(m_parent, reinterpret_cast<UINT_PTR>(this), due, reload_when_due);
        break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
        // The whole runtime went, and this controller with it: start again,
        // on a later turn of the loop, never inside the runtime's own call.
        std::weak_ptr<WebView*> weak = m_self;
        m_post([weak] {
            if (const auto self = weak.lock())
                (*self)->recreate_after_browser_failure();
        });
        break;
    }
    default:
        // The runtime brings back its other processes by itself.
        break;
    }
}

void WebView::recreate_after_browser_failure()
{
    // A runtime that keeps dying would otherwise be started again forever.
    const auto now = std::chrono::steady_clock::now();
    while (!m_browser_failures.empty() && now - m_browser_failures.front() > kBrowserFailureWindow)
        m_browser_failures.pop_front();
    m_browser_failures.push_back(now);
    release();
    try {
        if (m_browser_failures.size() >= kBrowserFailureLimit)
            throw WindowCreationError("the web-view runtime's browser process ended "
                + std::to_string(kBrowserFailureLimit) + " times within a minute");
        create();
    } catch (...) {
        fail(std::current_exception());
    }
}

void CALLBACK WebView::reload_when_due(HWND parent, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(parent, timer);
    auto* self = reinterpret_cast<WebView*>(timer);
    if (self->m_web_view)
        self->m_web_view->Reload();
}

void WebView::missing_runtime()
{
    show_missing_runtime_dialog(m_parent);
    throw WindowCreationError("no WebView2 Runtime is available for this user");
}

void WebView::fail(std::exception_ptr failure)
{
    release();
    if (auto failed = std::exchange(m_failed, nullptr))
        failed(std::move(failure));
}

void WebView::release()
{
    KillTimer(m_parent, reinterpret_cast<UINT_PTR>(this));
    m_bridge.reset();
    m_new_windows.reset();
    m_content.reset();
    if (m_web_view)
        m_web_view->remove_ProcessFailed(m_process_failed_token);
    m_web_view.Reset();
    if (m_controller)
        m_controller->Close();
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
    release();
}

} // namespace varnholt::platform
