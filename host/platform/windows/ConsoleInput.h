#pragma once

#include "host/platform/ConsoleView.h"

#include <windows.h>

#include <optional>
#include <string_view>

namespace varnholt::platform {

// A virtual key with the modifiers held as the console's key, or nothing for
// a key that no policy names (it goes to the page).
std::optional<KeyChord> key_chord(UINT virtual_key, bool ctrl, bool alt, bool shift);

// A context menu item by the runtime's name for it.
MenuCommand menu_command(std::wstring_view name);

} // namespace varnholt::platform
