#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace varnholt {
class Dispatcher;
}

namespace varnholt::platform {

// Places the command bridge (`window.__VARNHOLT__`) and the link interceptor
// into every page that `web_view` loads, before the page's scripts run (with
// the launch key in pages of the content origin only, without it in all
// others), and carries the pages' calls to `dispatcher`, answering each
// asynchronously.
// A call counts as local only while the web view shows a page of the content
// origin; the page itself has no say in it. The dispatcher must outlive the
// web view. Call once per web view, before its first load.
void install_command_bridge(WebKitWebView* web_view, Dispatcher& dispatcher, std::string window_label);

} // namespace varnholt::platform
