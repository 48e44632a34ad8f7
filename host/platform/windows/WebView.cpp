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
constexpr char kNoRuntimeText[] = "no WebView2 Runtime is available for this user";
// An older runtime, without an interface the program needs.
const std::string kTooOld = "no usable WebView2 Runtime is available for this user: the installed one lacks ";

#ifdef VARNHOLT_AUTOMATION
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

// The runtime reports a hung page every few seconds while it lasts: this many
// reports, each within the gap of the one before, and the page is reloaded.
constexpr int kUnresponsiveReports = 3;
constexpr auto kUnresponsiveGap = std::chrono::seconds(30);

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
    , m_page_timer(parent)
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

        m_content = std::make_unique<ContentResourceFilter>(sourced.Get(), m_environment.Get(), m_setup.content);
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
        m_started = true;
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
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // The page's process is gone and the view would stay blank.
        reload_page();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
        // A page that stays hung would leave the window frozen for good.
        const auto now = std::chrono::steady_clock::now();
        if (m_unresponsive_reports > 0 && now - m_last_unresponsive > kUnresponsiveGap)
            m_unresponsive_reports = 0;
        m_last_unresponsive = now;
        if (++m_unresponsive_reports >= kUnresponsiveReports)
            reload_page();
        break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The whole runtime went, and this controller with it.
        runtime_lost();
        break;
    default:
        // The runtime brings back its other processes by itself.
        break;
    }
}

void WebView::reload_page()
{
    m_unresponsive_reports = 0;
    const auto pause = m_page_backoff.pause_after_death(ReloadBackoff::Clock::now());
    if (pause.count() == 0 && m_web_view) {
        m_page_timer.cancel();
        m_web_view->Reload();
        return;
    }
    m_page_timer.start(pause, [this] {
        if (m_web_view)
            m_web_view->Reload();
    });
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
    m_runtime_timer.cancel();
    release();
}

} // namespace varnholt::platform
