#include "host/platform/linux/DmabufRenderer.h"

#include <unistd.h>

#include <system_error>

namespace varnholt::platform {

bool gpu_render_node_usable(const std::filesystem::path& dri_dir)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        // The engine renders through a render node, never a primary (card*) node.
        if (it->path().filename().string().starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

bool draw_without_dmabuf_renderer(bool x11_display, bool gpu_usable)
{
    return x11_display || !gpu_usable;
}

} // namespace varnholt::platform
