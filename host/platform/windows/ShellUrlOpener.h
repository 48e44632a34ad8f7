#pragma once

#include "host/opener/UrlOpener.h"

namespace varnholt::platform {

// Opens URLs with the handler the shell has registered for their scheme.
class ShellUrlOpener final : public UrlOpener {
public:
    void open_url(const std::string& url) override;
};

} // namespace varnholt::platform
