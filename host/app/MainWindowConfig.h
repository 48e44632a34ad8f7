#pragma once

#include "host/platform/WindowShell.h"

namespace varnholt {

// The label under which the grant admits the console window.
inline constexpr std::string_view kMainWindowLabel = "main";

// The one window of the program, opened on the entry page of the content origin.
platform::WindowConfig main_window_config();

} // namespace varnholt
