#pragma once

#include "host/platform/linux/channel/FrameLine.h"

#include <cstdint>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace varnholt::platform {

// A direct line between the host and the page now committed in a web view,
// faster than the engine's script messages: a Unix socket pair, one end
// handed to the page's web process (the program's web-process extension
// gives it to that page alone) and the other served here as a frame line, on
// a thread of its own. It carries the bridge's own call texts, which the
// dispatcher checks as it checks every other; whether a call counts as local
// is still decided by the host from the address it saw committed. The host
// ends the channel (by destroying its line) when the next page commits.
struct PageChannel {
    // Has the web processes of `context` load the program's extension, found
    // beside the program; without it every page keeps its script messages.
    // Call before the context's first web view.
    static void load_extension(WebKitWebContext* context);
    // Calls carried by every channel of the process so far (for tests).
    static std::uint64_t calls_carried();

    // Our end, whose handler receives each call on the line's thread with the
    // way back for its answer; nothing when no line can be made, and the
    // page keeps its script messages.
    static std::unique_ptr<FrameLine> open(WebKitWebView* web_view, FrameLine::FrameHandler on_call);
};

} // namespace varnholt::platform
