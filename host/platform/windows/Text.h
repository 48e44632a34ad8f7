#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace varnholt::platform {

// UTF-8 to UTF-16 and back: the host speaks UTF-8, the system's wide calls
// UTF-16.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for an error code, without its trailing line break.
std::string system_message(DWORD code);
// "{message} (os error {code})" for `code`.
std::string os_error_text(DWORD code);
// "{message} (HRESULT 0x…)" for a COM call's result.
std::string hresult_text(HRESULT result);

} // namespace varnholt::platform
