#pragma once

#include "host/platform/linux/GlibPtr.h"

#include <glib.h>

#include <string_view>

namespace varnholt::platform {

// Whether an address belongs to one origin: the same scheme, host and port,
// and no user information, whatever else it claims. The origin is parsed once.
class OriginMatch {
public:
    explicit OriginMatch(std::string_view origin);

    // False for a null, unreadable or foreign address, and always false when
    // the origin itself could not be read.
    bool matches(const char* uri) const;

private:
    GUriPtr m_origin;
};

} // namespace varnholt::platform
