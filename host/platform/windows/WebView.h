#pragma once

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
class NewWindowRequests;
class WebMessageBridge;

// The web view filling the main window's client area: made on the installed
// runtime with the persistent profile, serving the content origin, carrying
// the command bridge, and loading the entry page. Making it is asynchronous;
// every step runs on the UI thread.
class WebView {
public:
    // Called once if the web view cannot be made, with the failure.
    using Failed = std::function<void(std::exception_ptr)>;
    // Runs a task on a later turn of the UI thread's loop.
    using Post = std::function<void(std::function<void()>)>;

    // Starts making the web view inside `parent`; throws WindowCreationError
    // when that fails at once. `setup` must outlive the web view. Without a
    // usable runtime (none, or one without an interface the program needs),
    // shows the missing-runtime dialog over `parent` first. Once the view has
    // been made, nothing fails it: a runtime that goes is made again under
    // the reload policy until it comes back.
    WebView(HWND parent, const MainWindowSetup& setup, Post post, Failed failed);
    ~WebView();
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
    // Closes the web view; later events do nothing.
    void close();

private:
    void create();
    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* failure);
    void reload_page();
    void runtime_lost();
    [[noreturn]] void unusable_runtime(const std::string& why);
    void fail(std::exception_ptr failure);
    void release();

    HWND m_parent;
    const MainWindowSetup& m_setup;
    Post m_post;
    Failed m_failed;
    WebViewLoader m_loader;
    // Handlers of the runtime hold this weakly; it goes with the web view.
    std::shared_ptr<WebView*> m_self;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> m_controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> m_web_view;
    std::unique_ptr<ContentResourceFilter> m_content;
    std::unique_ptr<NewWindowRequests> m_new_windows;
    std::unique_ptr<WebMessageBridge> m_bridge;
    EventRegistrationToken m_process_failed_token {};
    // A page that keeps dying or hanging is brought back after a growing
    // pause, and so is a runtime that keeps ending.
    ReloadBackoff m_page_backoff;
    UiTimer m_page_timer;
    ReloadBackoff m_runtime_backoff;
    UiTimer m_runtime_timer;
    // Reports of a page that stopped answering, and when the last came.
    int m_unresponsive_reports = 0;
    std::chrono::steady_clock::time_point m_last_unresponsive;
    // The view was made once: from then on a failure is recovered from,
    // never the end of the program.
    bool m_started = false;
    bool m_visible = true;
};

} // namespace varnholt::platform
