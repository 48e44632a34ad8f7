#pragma once

namespace varnholt {

// The whole life of the program: start-up, the main window's event loop, and
// shutdown once the window is closed. Answers the process exit status: 0 after
// a normal close, 101 after a start-up failure (its message on standard error).
int run_host();

} // namespace varnholt
