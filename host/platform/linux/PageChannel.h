#pragma once

#include "host/platform/linux/FrameStream.h"

#include <memory>

#include <cstdint>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace varnholt::platform {

// A direct line between the host and the page now committed in a web view,
// faster than the engine's script messages: a Unix socket pair, one end
// handed to the page's web process (the program's web-process extension
// gives it to that page alone) and the other read here as a frame stream. It
// carries the bridge's own call texts, which the dispatcher checks as it
// checks every other; whether a call counts as local is still decided by the
// host from the address it saw committed. The host ends the channel (by
// destroying its stream) when the next page commits.
struct PageChannel {
    // Has the web processes of `context` load the program's extension, found
    // beside the program; without it every page keeps its script messages.
    // Call before the context's first web view.
    static void load_extension(WebKitWebContext* context);
    // Calls carried by every channel of the process so far (for tests).
    static std::uint64_t calls_carried();

    // Our end, on which answers go back; nothing when no socket pair can be
    // made, and the page keeps its script messages.
    static std::unique_ptr<FrameStream> open(WebKitWebView* web_view, FrameStream::FrameHandler on_call);
};

} // namespace varnholt::platform
