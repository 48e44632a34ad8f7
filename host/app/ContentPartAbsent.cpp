#include "host/app/ProgramParts.h"

namespace varnholt {

// The target has no Brotli decoder, and its shell has no web view to serve
// (host/platform/windows/README.md).
platform::ContentHandler embedded_content_handler()
{
    return {};
}

} // namespace varnholt
