#pragma once

#include "host/platform/ReloadBackoff.h"
#include "host/platform/WindowShell.h"
#include "host/platform/windows/WebViewLoader.h"
#include "host/platform/windows/WebViewSdk.h"

#include <wrl/client.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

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
    // usable runtime, shows the missing-runtime dialog over `parent` first.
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
    void recreate_after_browser_failure();
    static void CALLBACK reload_when_due(HWND parent, UINT, UINT_PTR timer, DWORD);
    [[noreturn]] void missing_runtime();
    void fail(std::exception_ptr failure);
    void release();

    HWND m_parent;
    const MainWindowSetup& m_setup;
    Post m_post;
    Failed m_failed;
    // When the runtime's browser process last ended, newest last.
    std::deque<std::chrono::steady_clock::time_point> m_browser_failures;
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
    // A page that keeps dying is brought back after a growing pause, on a
    // timer of the parent's named by this object's address.
    ReloadBackoff m_reload_backoff;
    bool m_visible = true;
};

} // namespace varnholt::platform
