#pragma once

#include "host/platform/ConsoleView.h"
#include "host/platform/ReloadBackoff.h"
#include "host/platform/WindowShell.h"
#include "host/platform/windows/UiTimer.h"
#include "host/platform/windows/WebViewLoader.h"
#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace varnholt::platform {

class ContentResourceFilter;
class WebMessageBridge;

// The web view filling the main window's client area: made on the installed
// runtime with the persistent profile, serving the content origin, carrying
// the command bridge, and loading the entry page. Making it is asynchronous;
// every step runs on the UI thread. The console's policies (keys, the
// context menu, new windows, a page that dies or freezes, the frame's theme)
// are the shared view's; this answers its hooks with the runtime's calls.
class WebView final : public ConsoleView {
public:
    // Called once if the web view cannot be made, with the failure.
    using Failed = std::function<void(std::exception_ptr)>;
    // Draws the parent's frame light or dark.
    using FrameTheme = std::function<void(bool dark)>;

    // Starts making the web view inside `parent`; throws WindowCreationError
    // when that fails at once. `setup` must outlive the web view. Without a
    // usable runtime (none, or one without an interface the program needs),
    // shows the missing-runtime dialog over `parent` first. Once the view has
    // been made, nothing fails it: a runtime that goes is made again under
    // the reload policy until it comes back.
    WebView(HWND parent, const MainWindowSetup& setup, FrameTheme frame_theme, Failed failed);
    ~WebView() override;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The parent's client area changed (size or scale).
    void fit_to_parent();
    // The parent moved: pop-ups of the page follow it.
    void parent_moved();
    // Hidden while the parent is minimized, so the page uses nothing then.
    void set_visible(bool visible);
    // Gives the page the keyboard focus that the parent received.
    void take_focus();
    // The desktop's light or dark setting changed.
    void color_scheme_changed(bool dark) { report_color_scheme(dark); }
    // Closes the web view; later events do nothing.
    void close();

private:
    void create();
    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void watch_page();
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* failure);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* request);
    HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* key);
    HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* menu);
    void runtime_lost();

    void reload_page() override;
    void end_frozen_page() override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void set_frame_dark(bool dark) override;
    void close_window() override;
    void show_window_menu() override;

    [[noreturn]] void unusable_runtime(const std::string& why);
    void fail(std::exception_ptr failure);
    void release();

    HWND m_parent;
    const MainWindowSetup& m_setup;
    FrameTheme m_frame_theme;
    Failed m_failed;
    WebViewLoader m_loader;
    // Handlers of the runtime hold this weakly; it goes with the web view.
    std::shared_ptr<WebView*> m_self;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> m_controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> m_web_view;
    std::unique_ptr<ContentResourceFilter> m_content;
    std::unique_ptr<WebMessageBridge> m_bridge;
    EventRegistrationToken m_process_failed_token {};
    EventRegistrationToken m_new_window_token {};
    EventRegistrationToken m_key_token {};
    EventRegistrationToken m_context_menu_token {};
    // The page's reload, when the shared view asks for it after a pause.
    UiTimer m_page_timer;
    // The runtime never says that a hung page answers again; it stops
    // reporting it: this runs out once the reports have stopped.
    UiTimer m_responsive_timer;
    // A runtime that keeps ending is made again after a growing pause too:
    // this re-creates the runtime, not the page, so it is timed here.
    ReloadBackoff m_runtime_backoff;
    UiTimer m_runtime_timer;
    // The view was made once: from then on a failure is recovered from,
    // never the end of the program.
    bool m_started = false;
    bool m_visible = true;
};

} // namespace varnholt::platform
