#pragma once

#include <windows.h>

namespace varnholt::platform {

// Makes the process follow each monitor's scale factor, asking in turn for
// per-monitor awareness version 2, per-monitor awareness, the older
// process-wide per-monitor call and, where none of those exists, system-wide
// awareness. Call once, before the first window exists.
void make_process_scaling_aware();

// The scale of `window` in dots per inch (96 is 100 %).
UINT dpi_of(HWND window);

// The outer size of a window of `style` whose client area is `width` x
// `height` logical pixels at `dpi`.
SIZE frame_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

} // namespace varnholt::platform
