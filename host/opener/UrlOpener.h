#pragma once

#include <string>

namespace varnholt {

// The operating system's side of the `opener` module. The call runs on the
// worker pool and returns once the system has accepted the request; it throws
// CommandFailure with "{message} (os error {code})" when it refuses.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Opens `url` (an allowed address as handler_url gives it) with the
    // handler registered for its scheme.
    virtual void open_url(const std::string& url) = 0;
};

} // namespace varnholt
