#pragma once

namespace varnholt::platform {

// Gives the process the application id as its application user model id,
// the one the Start-menu shortcut carries, so the taskbar groups the window
// under that shortcut. Call once, before the first window exists; a system
// that refuses leaves the default grouping, which is no reason to fail.
void claim_taskbar_identity();

} // namespace varnholt::platform
