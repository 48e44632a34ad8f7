/*
 * Translates Windows input into the console's own terms: a virtual key with its modifiers becomes
 * a KeyChord, and a context menu item's name becomes a MenuCommand. Both functions are plain
 * lookups without state, and what they don't know comes back as nullopt or MenuCommand::other.
 */
#include "host/platform/windows/ConsoleInput.h"

namespace varnholt::platform {

std::optional<KeyChord> key_chord(UINT virtual_key, bool ctrl, bool alt, bool shift)
{
    const auto chord = [&](char32_t key) { return KeyChord { key, ctrl, alt, shift }; };
    // Letters and digits: their virtual keys are their upper-case ASCII codes.
    if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9'))
        return chord(static_cast<char32_t>(virtual_key));
    // The codes from VK_F1 to VK_F24 are consecutive and function_key counts from 1: for F4 the
    // difference is 3, which gives function_key(4).
    if (virtual_key >= VK_F1 && virtual_key <= VK_F24)
        return chord(keys::function_key(static_cast<int>(virtual_key - VK_F1) + 1));
    switch (virtual_key) {
    case VK_SPACE:
        return chord(U' ');
    case VK_LEFT:
        return chord(keys::kLeft);
    case VK_RIGHT:
        return chord(keys::kRight);
    case VK_HOME:
        return chord(keys::kHome);
    case VK_DELETE:
        return chord(keys::kDelete);
    case VK_BROWSER_BACK:
        return chord(keys::kBrowserBack);
    case VK_BROWSER_FORWARD:
        return chord(keys::kBrowserForward);
    case VK_BROWSER_REFRESH:
        return chord(keys::kBrowserRefresh);
    case VK_BROWSER_STOP:
        return chord(keys::kBrowserStop);
    case VK_BROWSER_SEARCH:
        return chord(keys::kBrowserSearch);
    case VK_BROWSER_FAVORITES:
        return chord(keys::kBrowserFavorites);
    case VK_BROWSER_HOME:
        return chord(keys::kBrowserHome);
    default:
        return std::nullopt;
    }
}

MenuCommand menu_command(std::wstring_view name)
{
    // The comparison is exact and case-sensitive: "selectAll" is found, while "SelectAll" would
    // fall through to other.
    if (name == L"cut")
        return MenuCommand::cut;
    if (name == L"copy")
        return MenuCommand::copy;
    if (name == L"paste")
        return MenuCommand::paste;
    if (name == L"selectAll")
        return MenuCommand::select_all;
    return MenuCommand::other;
}

} // namespace varnholt::platform
