#pragma once

#include <webkit2/webkit2.h>

namespace varnholt::platform {

// Keeps the page at its natural size: Ctrl with the wheel or with the zoom
// keys does nothing, and the zoom level stays 1 whatever tries to change it.
void lock_page_zoom(WebKitWebView* view);

} // namespace varnholt::platform
