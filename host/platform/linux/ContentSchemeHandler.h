#pragma once

#include "host/platform/WindowShell.h"

#include <webkit2/webkit2.h>

namespace varnholt::platform {

// Serves the content origin's scheme in `context` from `handler`, and marks
// the scheme secure and CORS-enabled so that its pages may call the backend
// and load their module script. `handler` must outlive the context.
void register_content_scheme(WebKitWebContext* context, const ContentHandler& handler);

} // namespace varnholt::platform
