#pragma once

#include "host/opener/UrlOpener.h"

namespace varnholt::platform {

// Opens through GIO: a URL with the default handler of its scheme (the
// desktop's MIME settings), a file by asking the file manager over D-Bus to
// show it, or, without one, by opening its folder.
class GioUrlOpener final : public UrlOpener {
public:
    void open_url(const std::string& url) override;
};

} // namespace varnholt::platform
