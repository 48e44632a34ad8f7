#pragma once

#include <string>

namespace varnholt {

// Where a call comes from, as the platform observed it (never as the page
// claims it): whether the host served the page itself, the page's address,
// and the labels of the window and web view that hold it.
struct CallSource {
    bool local = false;
    std::string page_url;
    std::string window_label;
    std::string webview_label;
};

} // namespace varnholt
