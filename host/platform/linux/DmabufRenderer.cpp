/*
 * Decides from the display type and the access rights on the render nodes whether to turn the
 * DMA-BUF renderer off, and passes the decision on through the environment.
 */
#include "host/platform/linux/DmabufRenderer.h"

#include "host/platform/linux/OwnEnvironment.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <system_error>

namespace varnholt::platform {

bool gpu_render_node_usable(const std::filesystem::path& dri_dir)
{
    // With an error code, a missing or unreadable directory does not throw but ends the loop and
    // counts as no usable GPU.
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

void choose_renderer_for_this_desktop()
{
    // Stays false where GDK has no X11 backend, so that only the GPU decides there.
    bool x11 = false;
#ifdef GDK_WINDOWING_X11
    x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#endif
    if (draw_without_dmabuf_renderer(x11, gpu_render_node_usable()))
        set_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

} // namespace varnholt::platform
