#pragma once

#include <webkit2/webkit2.h>

// WebDriver sessions on the main window, for the end-to-end test build only.
// WebKitWebDriver starts the program with --automation and drives the one web
// view the window holds; the default build understands neither.
namespace varnholt::platform::automation {

#if VARNHOLT_AUTOMATION

// Whether the WebDriver started this run. The main web view must then be
// created with "is-controlled-by-automation" set, a construct-only property.
bool session_requested();

// When a session was requested: allows automation on `context` and answers
// every browsing context the driver asks for with `view`. Call once, after
// both exist.
void serve_session(WebKitWebContext* context, WebKitWebView* view);

#else

constexpr bool session_requested()
{
    return false;
}
inline void serve_session(WebKitWebContext*, WebKitWebView*)
{
}

#endif

} // namespace varnholt::platform::automation
