#pragma once

#include <filesystem>

namespace varnholt::platform {

// Whether this user may draw with a GPU: a render node (renderD*) in
// `dri_dir` that it can open for reading and writing.
bool gpu_render_node_usable(const std::filesystem::path& dri_dir = "/dev/dri");

// Whether the web view draws without the engine's DMA-BUF renderer, measured
// against drawing with it:
// - On X11 it hands each frame to this process in shared memory, copied on to
//   the X server through a 32 MiB pool, and both processes keep GL buffers
//   resident: about a third more memory and later frames.
// - On Wayland without a GPU it draws with software GL inside the web
//   process's sandbox: start-up three to four times as long, half again the
//   memory and a refreshed screen reaching the compositor half a second to a
//   second late. With a GPU it is the engine's fast path, and stays on.
bool draw_without_dmabuf_renderer(bool x11_display, bool gpu_usable);

// Makes that choice for this process's web views, from GDK's default display
// and this machine's render nodes; before the first web view. An operator's
// own WEBKIT_DISABLE_DMABUF_RENDERER still wins, and programs started for
// the operator do not inherit ours.
void choose_renderer_for_this_desktop();

} // namespace varnholt::platform
