#pragma once

#include <filesystem>
#include <string>

namespace varnholt {

// The operating system's side of the `opener` module. Both calls run on the
// worker pool and return once the system has accepted the request; they throw
// CommandFailure with "{message} (os error {code})" when it refuses.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Opens `url`, unchanged, with the handler registered for its scheme.
    virtual void open_url(const std::string& url) = 0;
    // Shows `path` in the system's file manager.
    virtual void reveal_item(const std::filesystem::path& path) = 0;
};

} // namespace varnholt
